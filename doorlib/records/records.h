/* The WWIV 4.x host records at their exact byte layouts: little-endian, packed, text fields
   NUL-terminated inside their width. The host board writes these files, so every byte binds.
   Usable from C11 and C++ alike. */
#ifndef DOORLIB_RECORDS_H
#define DOORLIB_RECORDS_H

#include <stddef.h>
#include <stdint.h>

/* The layouts are checked where they are declared, by C11's and C++'s own assertion. */
#ifdef __cplusplus
#define DOORLIB_CHECK(c) static_assert(c, #c)
#else
// Both branches take the same two arguments, and #c turns the condition into the message, so a
// failed build names the size or offset that moved.
#define DOORLIB_CHECK(c) _Static_assert(c, #c)
#endif

DOORLIB_CHECK(sizeof(float) == 4); /* the host's floats are IEEE 754 single precision */

#pragma pack(push, 1)

// Five 16-bit fields and one 32-bit field make 10 + 4 = 14 bytes. Ordinary alignment would put
// ability at 12 and grow the record to 16, which would shift the tail of configrec, since it
// embeds 256 of these.
typedef struct slrec {
  uint16_t time_per_day;
  uint16_t time_per_logon;
  uint16_t messages_read;
  uint16_t emails;
  uint16_t posts;
  uint32_t ability;
} slrec;

// The last field has the same place and width in both languages and differs only in spelling, so
// code meant for C and C++ alike cannot name it one way.
typedef struct valrec {
  uint8_t sl;
  uint8_t dsl;
  uint16_t ar;
  uint16_t dar;
#ifdef __cplusplus
  uint16_t restrict;
#else
  uint16_t restrict_; /* restrict is a keyword of C */
#endif
} valrec;

// 4 + 3 * 32 = 100 bytes, made of text alone. configrec holds four in a row, from offset 4811 up
// to beginday_c at 5211.
typedef struct arcrec {
  char extension[4];
  char arca[32];
  char arce[32];
  char arcl[32];
} arcrec;

// Many fields sit at odd offsets because the text fields have odd widths. Read and write them by
// name, so that the compiler knows they are packed; a plain pointer to a wider field may be
// misaligned.
typedef struct configrec {
  char newuserpw[21];
  char systempw[21];
  char msgsdir[81];
  char gfilesdir[81];
  char datadir[81];
  char dloadsdir[81];
  char ramdrive;
  char tempdir[81];
  char xmark;
  // The number in the name is the decimal offset: 449 + 83 = 532, where bbs_init_modem begins.
  // res5370 below and res804 in userrec are named the same way. Their widths hold the later fields
  // in place.
  uint8_t res449[83];
  char bbs_init_modem[51];
  char answer[21];
  char connect_300[21];
  char connect_1200[21];
  char connect_2400[21];
  char connect_9600[21];
  char connect_19200[21];
  char no_carrier[21];
  char ring[21];
  char terminal[21];
  char systemname[51];
  char systemphone[13];
  char sysopname[51];
  char executestr[51];
  uint8_t newusersl;
  uint8_t newuserdsl;
  uint8_t maxwaiting;
  uint8_t comport[5];
  uint8_t com_ISR[5];
  uint8_t primaryport;
  uint8_t newuploads;
  uint8_t closedsystem;
  uint16_t systemnumber;
  uint16_t baudrate[5];
  uint16_t com_base[5];
  uint16_t maxusers;
  uint16_t newuser_restrict;
  uint16_t sysconfig;
  uint16_t sysoplowtime;
  uint16_t sysophightime;
  uint16_t executetime;
  float req_ratio;
  float newusergold;
  // With 256 entries, any uint8_t value is a valid index, 0 and 255 included. The table takes 256
  // * 14 = 3584 bytes, from 996 up to autoval at 4580.
  slrec sl[256];
  valrec autoval[10];
  char hangupphone[21];
  char pickupphone[21];
  uint16_t netlowtime;
  uint16_t nethightime;
  char connect_300_a[21];
  char connect_1200_a[21];
  char connect_2400_a[21];
  char connect_9600_a[21];
  char connect_19200_a[21];
  arcrec arcs[4];
  char beginday_c[51];
  char logon_c[51];
  int16_t userreclen;
  int16_t waitingoffset;
  int16_t inactoffset;
  char newuser_c[51];
  uint8_t res5370[4];
  char dial_prefix[21];
  // This float lands on an odd offset, 5374 + 21 = 5395, which only the packing allows.
  float post_call_ratio;
  char upload_c[51];
  char dszbatchdl[81];
  char modem_type[9];
  char batchdir[81];
  int16_t sysstatusoffset;
  char network_type;
  int16_t fuoffset;
  int16_t fsoffset;
  int16_t fnoffset;
  uint16_t max_subs;
  uint16_t max_dirs;
  uint16_t qscn_len;
  uint8_t email_storage_type;
  uint32_t sysconfig1;
  // Fills the record out to 5641 + 19 = 5660 bytes. A field added before it has to be paid for
  // with bytes from here, or the size check fails.
  uint8_t res[19];
} configrec;

// The size is odd, so in an array the alignment of a field changes from one element to the next:
// dar is at 133 in the first and at 141 + 133 = 274 in the second.
typedef struct directoryrec {
  char name[41];
  char filename[9];
  char path[81];
  uint8_t dsl;
  uint8_t age;
  uint16_t dar;
  uint16_t maxfiles;
  uint16_t mask;
  uint16_t type;
} directoryrec;

// The fields would fall on these offsets even without packing. What packing removes is the tail
// padding, which would make 148 bytes of the 146 and spoil the step from one record to the next.
typedef struct uploadsrec {
  char filename[13];
  char description[59];
  char date[9];
  char upby[46];
  uint8_t filetype;
  uint16_t numdloads;
  uint16_t ownersys;
  uint16_t ownerusr;
  uint16_t mask;
  uint32_t daten;
  uint32_t numbytes;
  // A signed 16-bit integer here, while gold in userrec is a float: a value carried over loses its
  // fraction, 12.75 becoming 12, and must lie within -32768 to 32767.
  int16_t gold;
} uploadsrec;

typedef struct userrec {
  char name[31];
  char realname[21];
  char callsign[7];
  char phone[13];
  char dataphone[13];
  char street[31];
  char city[31];
  char state[3];
  char country[4];
  char zipcode[11];
  char pw[9];
  char laston[9];
  char firston[9];
  char note[61];
  // Three separate texts of 81 bytes, starting at 253, 334 and 415, each with its own NUL. Pass
  // one row, such as macros[1], to fieldtext rather than the whole array.
  char macros[3][81];
  uint8_t sex;
  uint8_t res_char[78];
  uint8_t age;
  uint8_t inact;
  uint8_t comp_type;
  uint8_t defprot;
  uint8_t defed;
  uint8_t screenchars;
  uint8_t screenlines;
  uint8_t num_extended;
  uint8_t optional_val;
  uint8_t sl;
  uint8_t dsl;
  uint8_t exempt;
  uint8_t colors[10];
  uint8_t bwcolors[10];
  uint8_t votes[20];
  uint8_t illegal;
  uint8_t waiting;
  uint8_t ontoday;
  uint8_t month;
  uint8_t day;
  uint8_t year;
  uint8_t language;
  uint8_t res_byte[50];
  uint16_t homeuser;
  uint16_t homesys;
  uint16_t forwardusr;
  uint16_t forwardsys;
  uint16_t net_num;
  uint16_t msgpost;
  uint16_t emailsent;
  uint16_t feedbacksent;
  uint16_t fsenttoday1;
  uint16_t posttoday;
  uint16_t etoday;
  uint16_t ar;
  uint16_t dar;
#ifdef __cplusplus
  // Two single bytes here, but one uint16_t in valrec and in newuser_restrict of configrec. An
  // array cannot be assigned from a number, so a copy goes bytewise, low byte first: 0x0102 is
  // stored as 0x02, 0x01.
  uint8_t restrict[2];
#else
  uint8_t restrict_[2]; /* restrict is a keyword of C */
#endif
  uint16_t ass_pts;
  uint16_t uploaded;
  uint16_t downloaded;
  uint16_t lastrate;
  uint16_t logons;
  uint16_t emailnet;
  uint16_t postnet;
  uint16_t deletedposts;
  uint16_t chainsrun;
  uint16_t gfilesread;
  uint16_t banktime;
  uint16_t homenet;
  uint8_t res_short[48];
  uint32_t msgread;
  uint32_t uk;
  uint32_t dk;
  uint32_t daten;
  uint32_t sysstatus;
  uint8_t res804[4];
  uint32_t filepoints;
  uint32_t registered;
  uint32_t expires;
  uint8_t res_long[48];
  float timeontoday;
  float extratime;
  float timeon;
  float pos_account;
  float neg_account;
  float gold;
  uint8_t res_float[32];
  uint8_t res_gp[100];
} userrec;

// The odd width of name puts number at 31. Without packing it would move to 32 and the record
// would grow from 33 to 34 bytes.
typedef struct smalrec {
  char name[31];
  uint16_t number;
} smalrec;

typedef struct shortmsgrec {
  char message[81];
  uint16_t tosys;
  uint16_t touser;
} shortmsgrec;

// The seven texts add up to 69 bytes, so the counters after them start at an odd offset. The run
// of 16-bit counters leaves qscanptr at 87, odd as well.
typedef struct statusrec {
  char date1[9];
  char date2[9];
  char date3[9];
  char log1[13];
  char log2[13];
  char gfiledate[9];
  char filechange[7];
  uint16_t localposts;
  uint16_t users;
  uint16_t callernum;
  uint16_t callstoday;
  uint16_t msgposttoday;
  uint16_t emailtoday;
  uint16_t fbacktoday;
  uint16_t uptoday;
  uint16_t activetoday;
  uint32_t qscanptr;
  char amsganon;
  uint16_t amsguser;
  // Has 32 bits where callernum above has 16: a count of 70000 fits here, but cut to 16 bits it
  // would read 4464.
  uint32_t callernum1;
  uint16_t net_edit_stuff;
  uint16_t wwiv_version;
  uint16_t net_version;
  float net_bias;
  int32_t last_connect;
  int32_t last_bbslist;
  float net_req_free;
  uint8_t res[31];
  uint16_t callsthismonth;
  uint16_t callsthisweek;
  uint8_t resx[50];
  uint16_t downtoday;
  uint16_t callspermonth[13];
  uint16_t callsperdow[7];
} statusrec;

#pragma pack(pop)

/* The records are read straight from the host's files: size and every used offset must hold. */
DOORLIB_CHECK(sizeof(slrec) == 14);
DOORLIB_CHECK(sizeof(valrec) == 8);
DOORLIB_CHECK(sizeof(arcrec) == 100);
DOORLIB_CHECK(sizeof(configrec) == 5660);
DOORLIB_CHECK(offsetof(configrec, gfilesdir) == 123);
DOORLIB_CHECK(offsetof(configrec, datadir) == 204);
DOORLIB_CHECK(offsetof(configrec, res449) == 449);
DOORLIB_CHECK(offsetof(configrec, bbs_init_modem) == 532);
DOORLIB_CHECK(offsetof(configrec, systemname) == 772);
// Checks placed between groups of fields narrow down a mistake. From systemname at 772, the widths
// 51 + 13 + 51 + 51 lead to 938, so if this check is the first to fail, one of those four has
// changed.
DOORLIB_CHECK(offsetof(configrec, newusersl) == 938);
DOORLIB_CHECK(offsetof(configrec, systemnumber) == 954);
DOORLIB_CHECK(offsetof(configrec, sysconfig) == 980);
DOORLIB_CHECK(offsetof(configrec, req_ratio) == 988);
DOORLIB_CHECK(offsetof(configrec, sl) == 996);
DOORLIB_CHECK(offsetof(configrec, autoval) == 4580);
DOORLIB_CHECK(offsetof(configrec, hangupphone) == 4660);
DOORLIB_CHECK(offsetof(configrec, arcs) == 4811);
DOORLIB_CHECK(offsetof(configrec, beginday_c) == 5211);
DOORLIB_CHECK(offsetof(configrec, userreclen) == 5313);
DOORLIB_CHECK(offsetof(configrec, res5370) == 5370);
DOORLIB_CHECK(offsetof(configrec, dial_prefix) == 5374);
DOORLIB_CHECK(offsetof(configrec, batchdir) == 5540);
DOORLIB_CHECK(offsetof(configrec, sysstatusoffset) == 5621);
DOORLIB_CHECK(offsetof(configrec, max_dirs) == 5632);
DOORLIB_CHECK(offsetof(configrec, sysconfig1) == 5637);
DOORLIB_CHECK(offsetof(configrec, res) == 5641);

DOORLIB_CHECK(sizeof(directoryrec) == 141);
DOORLIB_CHECK(offsetof(directoryrec, name) == 0);
DOORLIB_CHECK(offsetof(directoryrec, filename) == 41);
DOORLIB_CHECK(offsetof(directoryrec, path) == 50);
DOORLIB_CHECK(offsetof(directoryrec, dsl) == 131);
DOORLIB_CHECK(offsetof(directoryrec, type) == 139);

DOORLIB_CHECK(sizeof(uploadsrec) == 146);
DOORLIB_CHECK(offsetof(uploadsrec, filename) == 0);
DOORLIB_CHECK(offsetof(uploadsrec, description) == 13);
DOORLIB_CHECK(offsetof(uploadsrec, date) == 72);
DOORLIB_CHECK(offsetof(uploadsrec, upby) == 81);
DOORLIB_CHECK(offsetof(uploadsrec, filetype) == 127);
DOORLIB_CHECK(offsetof(uploadsrec, daten) == 136);
DOORLIB_CHECK(offsetof(uploadsrec, numbytes) == 140);
DOORLIB_CHECK(offsetof(uploadsrec, gold) == 144);

// The size alone would not notice two fields trading places or two widths changing by opposite
// amounts, hence the offsets checked below.
DOORLIB_CHECK(sizeof(userrec) == 1024);
DOORLIB_CHECK(offsetof(userrec, name) == 0);
DOORLIB_CHECK(offsetof(userrec, realname) == 31);
DOORLIB_CHECK(offsetof(userrec, callsign) == 52);
DOORLIB_CHECK(offsetof(userrec, phone) == 59);
DOORLIB_CHECK(offsetof(userrec, dataphone) == 72);
DOORLIB_CHECK(offsetof(userrec, street) == 85);
DOORLIB_CHECK(offsetof(userrec, city) == 116);
DOORLIB_CHECK(offsetof(userrec, state) == 147);
DOORLIB_CHECK(offsetof(userrec, country) == 150);
DOORLIB_CHECK(offsetof(userrec, zipcode) == 154);
DOORLIB_CHECK(offsetof(userrec, pw) == 165);
DOORLIB_CHECK(offsetof(userrec, laston) == 174);
DOORLIB_CHECK(offsetof(userrec, firston) == 183);
DOORLIB_CHECK(offsetof(userrec, note) == 192);
DOORLIB_CHECK(offsetof(userrec, macros) == 253);
DOORLIB_CHECK(offsetof(userrec, sex) == 496);
DOORLIB_CHECK(offsetof(userrec, age) == 575);
DOORLIB_CHECK(offsetof(userrec, inact) == 576);
DOORLIB_CHECK(offsetof(userrec, sl) == 584);
DOORLIB_CHECK(offsetof(userrec, colors) == 587);
DOORLIB_CHECK(offsetof(userrec, month) == 630);
DOORLIB_CHECK(offsetof(userrec, day) == 631);
DOORLIB_CHECK(offsetof(userrec, year) == 632);
DOORLIB_CHECK(offsetof(userrec, res_byte) == 634);
DOORLIB_CHECK(offsetof(userrec, homeuser) == 684);
#ifdef __cplusplus
DOORLIB_CHECK(offsetof(userrec, restrict) == 710);
#else
DOORLIB_CHECK(offsetof(userrec, restrict_) == 710);
#endif
DOORLIB_CHECK(offsetof(userrec, res_short) == 736);
DOORLIB_CHECK(offsetof(userrec, msgread) == 784);
DOORLIB_CHECK(offsetof(userrec, sysstatus) == 800);
DOORLIB_CHECK(offsetof(userrec, res804) == 804);
DOORLIB_CHECK(offsetof(userrec, filepoints) == 808);
DOORLIB_CHECK(offsetof(userrec, res_long) == 820);
DOORLIB_CHECK(offsetof(userrec, timeontoday) == 868);
DOORLIB_CHECK(offsetof(userrec, gold) == 888);
DOORLIB_CHECK(offsetof(userrec, res_float) == 892);
DOORLIB_CHECK(offsetof(userrec, res_gp) == 924);

DOORLIB_CHECK(sizeof(smalrec) == 33);
DOORLIB_CHECK(offsetof(smalrec, number) == 31);

DOORLIB_CHECK(sizeof(shortmsgrec) == 85);
DOORLIB_CHECK(offsetof(shortmsgrec, tosys) == 81);
DOORLIB_CHECK(offsetof(shortmsgrec, touser) == 83);

DOORLIB_CHECK(sizeof(statusrec) == 247);
DOORLIB_CHECK(offsetof(statusrec, localposts) == 69);
DOORLIB_CHECK(offsetof(statusrec, qscanptr) == 87);
DOORLIB_CHECK(offsetof(statusrec, amsguser) == 92);
DOORLIB_CHECK(offsetof(statusrec, net_bias) == 104);
DOORLIB_CHECK(offsetof(statusrec, res) == 120);
DOORLIB_CHECK(offsetof(statusrec, callsthismonth) == 151);
DOORLIB_CHECK(offsetof(statusrec, downtoday) == 205);
DOORLIB_CHECK(offsetof(statusrec, callspermonth) == 207);
DOORLIB_CHECK(offsetof(statusrec, callsperdow) == 233);

#ifdef __cplusplus
#include <cstring>
#include <string_view>

// A text field as stored: up to its NUL, or its whole width when the host left no NUL in it.
// Never runs into the next field.
template <std::size_t N>
inline std::string_view fieldtext(const char (&field)[N]) {
  // The search stops after N bytes, where strlen would run on. N comes from the array type, so a
  // plain char pointer is not accepted.
  const void *nul = std::memchr(field, 0, N);
  // A NUL in the first byte gives an empty view, and a char[3] filled with three letters gives
  // length 3. The view points into the record, which must outlive it, and its data need not end in
  // a NUL.
  return std::string_view(field, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : N);
}

// Copies a text field into a caller's text of `size` bytes, cut to fit, always NUL-terminated.
template <std::size_t N>
inline void fieldcopy(char *dst, std::size_t size, const char (&field)[N]) {
  // With no room even for the NUL, dst stays untouched. Without this return, size - 1 would wrap
  // to a huge number and the copy would overrun dst.
  if (size == 0) return;
  std::string_view v = fieldtext(field);
  // One byte is kept back for the NUL: 15 characters copied into a size of 10 give n = 9, and the
  // NUL goes to dst[9].
  std::size_t n = v.size() < size - 1 ? v.size() : size - 1;
  // dst must not overlap the field, as memcpy requires. Bytes of dst beyond the NUL keep their old
  // contents.
  std::memcpy(dst, v.data(), n);
  dst[n] = 0;
}
#endif

#endif /* DOORLIB_RECORDS_H */
