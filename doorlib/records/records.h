// The WWIV 4.x host records at their exact byte layouts: little-endian, packed, text fields
// NUL-terminated inside their width. The host board writes these files, so every byte binds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(sizeof(float) == 4, "the host's floats are IEEE 754 single precision");

#pragma pack(push, 1)

struct slrec {
  std::uint16_t time_per_day;
  std::uint16_t time_per_logon;
  std::uint16_t messages_read;
  std::uint16_t emails;
  std::uint16_t posts;
  std::uint32_t ability;
};

struct valrec {
  std::uint8_t sl;
  std::uint8_t dsl;
  std::uint16_t ar;
  std::uint16_t dar;
  std::uint16_t restrict;
};

struct arcrec {
  char extension[4];
  char arca[32];
  char arce[32];
  char arcl[32];
};

struct configrec {
  char newuserpw[21];
  char systempw[21];
  char msgsdir[81];
  char gfilesdir[81];
  char datadir[81];
  char dloadsdir[81];
  char ramdrive;
  char tempdir[81];
  char xmark;
  std::uint8_t res449[83];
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
  std::uint8_t newusersl;
  std::uint8_t newuserdsl;
  std::uint8_t maxwaiting;
  std::uint8_t comport[5];
  std::uint8_t com_ISR[5];
  std::uint8_t primaryport;
  std::uint8_t newuploads;
  std::uint8_t closedsystem;
  std::uint16_t systemnumber;
  std::uint16_t baudrate[5];
  std::uint16_t com_base[5];
  std::uint16_t maxusers;
  std::uint16_t newuser_restrict;
  std::uint16_t sysconfig;
  std::uint16_t sysoplowtime;
  std::uint16_t sysophightime;
  std::uint16_t executetime;
  float req_ratio;
  float newusergold;
  slrec sl[256];
  valrec autoval[10];
  char hangupphone[21];
  char pickupphone[21];
  std::uint16_t netlowtime;
  std::uint16_t nethightime;
  char connect_300_a[21];
  char connect_1200_a[21];
  char connect_2400_a[21];
  char connect_9600_a[21];
  char connect_19200_a[21];
  arcrec arcs[4];
  char beginday_c[51];
  char logon_c[51];
  std::int16_t userreclen;
  std::int16_t waitingoffset;
  std::int16_t inactoffset;
  char newuser_c[51];
  std::uint8_t res5370[4];
  char dial_prefix[21];
  float post_call_ratio;
  char upload_c[51];
  char dszbatchdl[81];
  char modem_type[9];
  char batchdir[81];
  std::int16_t sysstatusoffset;
  char network_type;
  std::int16_t fuoffset;
  std::int16_t fsoffset;
  std::int16_t fnoffset;
  std::uint16_t max_subs;
  std::uint16_t max_dirs;
  std::uint16_t qscn_len;
  std::uint8_t email_storage_type;
  std::uint32_t sysconfig1;
  std::uint8_t res[19];
};

struct directoryrec {
  char name[41];
  char filename[9];
  char path[81];
  std::uint8_t dsl;
  std::uint8_t age;
  std::uint16_t dar;
  std::uint16_t maxfiles;
  std::uint16_t mask;
  std::uint16_t type;
};

struct uploadsrec {
  char filename[13];
  char description[59];
  char date[9];
  char upby[46];
  std::uint8_t filetype;
  std::uint16_t numdloads;
  std::uint16_t ownersys;
  std::uint16_t ownerusr;
  std::uint16_t mask;
  std::uint32_t daten;
  std::uint32_t numbytes;
  std::int16_t gold;
};

struct userrec {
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
  char macros[3][81];
  std::uint8_t sex;
  std::uint8_t res_char[78];
  std::uint8_t age;
  std::uint8_t inact;
  std::uint8_t comp_type;
  std::uint8_t defprot;
  std::uint8_t defed;
  std::uint8_t screenchars;
  std::uint8_t screenlines;
  std::uint8_t num_extended;
  std::uint8_t optional_val;
  std::uint8_t sl;
  std::uint8_t dsl;
  std::uint8_t exempt;
  std::uint8_t colors[10];
  std::uint8_t bwcolors[10];
  std::uint8_t votes[20];
  std::uint8_t illegal;
  std::uint8_t waiting;
  std::uint8_t ontoday;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t year;
  std::uint8_t language;
  std::uint8_t res_byte[50];
  std::uint16_t homeuser;
  std::uint16_t homesys;
  std::uint16_t forwardusr;
  std::uint16_t forwardsys;
  std::uint16_t net_num;
  std::uint16_t msgpost;
  std::uint16_t emailsent;
  std::uint16_t feedbacksent;
  std::uint16_t fsenttoday1;
  std::uint16_t posttoday;
  std::uint16_t etoday;
  std::uint16_t ar;
  std::uint16_t dar;
  std::uint8_t restrict[2];
  std::uint16_t ass_pts;
  std::uint16_t uploaded;
  std::uint16_t downloaded;
  std::uint16_t lastrate;
  std::uint16_t logons;
  std::uint16_t emailnet;
  std::uint16_t postnet;
  std::uint16_t deletedposts;
  std::uint16_t chainsrun;
  std::uint16_t gfilesread;
  std::uint16_t banktime;
  std::uint16_t homenet;
  std::uint8_t res_short[48];
  std::uint32_t msgread;
  std::uint32_t uk;
  std::uint32_t dk;
  std::uint32_t daten;
  std::uint32_t sysstatus;
  std::uint8_t res804[4];
  std::uint32_t filepoints;
  std::uint32_t registered;
  std::uint32_t expires;
  std::uint8_t res_long[48];
  float timeontoday;
  float extratime;
  float timeon;
  float pos_account;
  float neg_account;
  float gold;
  std::uint8_t res_float[32];
  std::uint8_t res_gp[100];
};

struct smalrec {
  char name[31];
  std::uint16_t number;
};

struct shortmsgrec {
  char message[81];
  std::uint16_t tosys;
  std::uint16_t touser;
};

struct statusrec {
  char date1[9];
  char date2[9];
  char date3[9];
  char log1[13];
  char log2[13];
  char gfiledate[9];
  char filechange[7];
  std::uint16_t localposts;
  std::uint16_t users;
  std::uint16_t callernum;
  std::uint16_t callstoday;
  std::uint16_t msgposttoday;
  std::uint16_t emailtoday;
  std::uint16_t fbacktoday;
  std::uint16_t uptoday;
  std::uint16_t activetoday;
  std::uint32_t qscanptr;
  char amsganon;
  std::uint16_t amsguser;
  std::uint32_t callernum1;
  std::uint16_t net_edit_stuff;
  std::uint16_t wwiv_version;
  std::uint16_t net_version;
  float net_bias;
  std::int32_t last_connect;
  std::int32_t last_bbslist;
  float net_req_free;
  std::uint8_t res[31];
  std::uint16_t callsthismonth;
  std::uint16_t callsthisweek;
  std::uint8_t resx[50];
  std::uint16_t downtoday;
  std::uint16_t callspermonth[13];
  std::uint16_t callsperdow[7];
};

#pragma pack(pop)

// The records are read straight from the host's files: size and every used offset must hold.
static_assert(sizeof(slrec) == 14);
static_assert(sizeof(valrec) == 8);
static_assert(sizeof(arcrec) == 100);
static_assert(sizeof(configrec) == 5660);
static_assert(offsetof(configrec, gfilesdir) == 123);
static_assert(offsetof(configrec, datadir) == 204);
static_assert(offsetof(configrec, res449) == 449);
static_assert(offsetof(configrec, bbs_init_modem) == 532);
static_assert(offsetof(configrec, systemname) == 772);
static_assert(offsetof(configrec, newusersl) == 938);
static_assert(offsetof(configrec, systemnumber) == 954);
static_assert(offsetof(configrec, sysconfig) == 980);
static_assert(offsetof(configrec, req_ratio) == 988);
static_assert(offsetof(configrec, sl) == 996);
static_assert(offsetof(configrec, autoval) == 4580);
static_assert(offsetof(configrec, hangupphone) == 4660);
static_assert(offsetof(configrec, arcs) == 4811);
static_assert(offsetof(configrec, beginday_c) == 5211);
static_assert(offsetof(configrec, userreclen) == 5313);
static_assert(offsetof(configrec, res5370) == 5370);
static_assert(offsetof(configrec, dial_prefix) == 5374);
static_assert(offsetof(configrec, batchdir) == 5540);
static_assert(offsetof(configrec, sysstatusoffset) == 5621);
static_assert(offsetof(configrec, max_dirs) == 5632);
static_assert(offsetof(configrec, sysconfig1) == 5637);
static_assert(offsetof(configrec, res) == 5641);

static_assert(sizeof(directoryrec) == 141);
static_assert(offsetof(directoryrec, name) == 0);
static_assert(offsetof(directoryrec, filename) == 41);
static_assert(offsetof(directoryrec, path) == 50);
static_assert(offsetof(directoryrec, dsl) == 131);
static_assert(offsetof(directoryrec, type) == 139);

static_assert(sizeof(uploadsrec) == 146);
static_assert(offsetof(uploadsrec, filename) == 0);
static_assert(offsetof(uploadsrec, description) == 13);
static_assert(offsetof(uploadsrec, date) == 72);
static_assert(offsetof(uploadsrec, upby) == 81);
static_assert(offsetof(uploadsrec, filetype) == 127);
static_assert(offsetof(uploadsrec, daten) == 136);
static_assert(offsetof(uploadsrec, numbytes) == 140);
static_assert(offsetof(uploadsrec, gold) == 144);

static_assert(sizeof(userrec) == 1024);
static_assert(offsetof(userrec, name) == 0);
static_assert(offsetof(userrec, realname) == 31);
static_assert(offsetof(userrec, callsign) == 52);
static_assert(offsetof(userrec, phone) == 59);
static_assert(offsetof(userrec, dataphone) == 72);
static_assert(offsetof(userrec, street) == 85);
static_assert(offsetof(userrec, city) == 116);
static_assert(offsetof(userrec, state) == 147);
static_assert(offsetof(userrec, country) == 150);
static_assert(offsetof(userrec, zipcode) == 154);
static_assert(offsetof(userrec, pw) == 165);
static_assert(offsetof(userrec, laston) == 174);
static_assert(offsetof(userrec, firston) == 183);
static_assert(offsetof(userrec, note) == 192);
static_assert(offsetof(userrec, macros) == 253);
static_assert(offsetof(userrec, sex) == 496);
static_assert(offsetof(userrec, age) == 575);
static_assert(offsetof(userrec, inact) == 576);
static_assert(offsetof(userrec, sl) == 584);
static_assert(offsetof(userrec, colors) == 587);
static_assert(offsetof(userrec, month) == 630);
static_assert(offsetof(userrec, day) == 631);
static_assert(offsetof(userrec, year) == 632);
static_assert(offsetof(userrec, res_byte) == 634);
static_assert(offsetof(userrec, homeuser) == 684);
static_assert(offsetof(userrec, restrict) == 710);
static_assert(offsetof(userrec, res_short) == 736);
static_assert(offsetof(userrec, msgread) == 784);
static_assert(offsetof(userrec, sysstatus) == 800);
static_assert(offsetof(userrec, res804) == 804);
static_assert(offsetof(userrec, filepoints) == 808);
static_assert(offsetof(userrec, res_long) == 820);
static_assert(offsetof(userrec, timeontoday) == 868);
static_assert(offsetof(userrec, gold) == 888);
static_assert(offsetof(userrec, res_float) == 892);
static_assert(offsetof(userrec, res_gp) == 924);

static_assert(sizeof(smalrec) == 33);
static_assert(offsetof(smalrec, number) == 31);

static_assert(sizeof(shortmsgrec) == 85);
static_assert(offsetof(shortmsgrec, tosys) == 81);
static_assert(offsetof(shortmsgrec, touser) == 83);

static_assert(sizeof(statusrec) == 247);
static_assert(offsetof(statusrec, localposts) == 69);
static_assert(offsetof(statusrec, qscanptr) == 87);
static_assert(offsetof(statusrec, amsguser) == 92);
static_assert(offsetof(statusrec, net_bias) == 104);
static_assert(offsetof(statusrec, res) == 120);
static_assert(offsetof(statusrec, callsthismonth) == 151);
static_assert(offsetof(statusrec, downtoday) == 205);
static_assert(offsetof(statusrec, callspermonth) == 207);
static_assert(offsetof(statusrec, callsperdow) == 233);

// A text field as stored: up to its NUL, or its whole width when the host left no NUL in it.
// Never runs into the next field.
template <std::size_t N>
inline std::string_view fieldtext(const char (&field)[N]) {
  const void *nul = std::memchr(field, 0, N);
  return std::string_view(field, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : N);
}

// Copies a text field into a caller's text of `size` bytes, cut to fit, always NUL-terminated.
template <std::size_t N>
inline void fieldcopy(char *dst, std::size_t size, const char (&field)[N]) {
  if (size == 0) return;
  std::string_view v = fieldtext(field);
  std::size_t n = v.size() < size - 1 ? v.size() : size - 1;
  std::memcpy(dst, v.data(), n);
  dst[n] = 0;
}
