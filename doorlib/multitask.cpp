// Multitasker detection and time-slice release. There is no DESQview or Windows under Linux: the
// platform answers the installation checks with "absent" and a released slice is a host yield,
// but the bits and the release rule are kept so that code written for them behaves the same.
#include "doorlib.h"
#include "platform.h"

int multitasker = 0;

int get_dos_version() {
  int major = dos_version_major();
  if (major >= 10) multitasker |= 4;
  return major;
}

int get_dv_version() {
  unsigned v = dv_check();
  if (v == 0) return 0;
  multitasker |= 1;
  return static_cast<int>(v);
}

int get_win_version() {
  unsigned word = win_check();
  if (word == 0) return 0;
  // The enhanced-mode check counts only when the remainder of the signed word by 256 is 2 or more.
  int rem = static_cast<short>(word) % 256;
  if (rem <= 1) return 0;
  multitasker |= 2;
  return static_cast<int>(word);
}

void detect_multitask() {
  get_dos_version();
  get_win_version();
  get_dv_version();
}

void dv_pause() { timeslice_release(); }

void win_pause() { timeslice_release(); }

void giveup_timeslice() {
  if (multitasker == 1) dv_pause();
  else if (multitasker == 2) win_pause();
}
