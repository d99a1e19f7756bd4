// The run-wide settings and buffers. Everything here is a plain array or
// number, so a thread may end the process at any time without destructors.
#include "session/session.h"

int appendMode = 0;
int resumeMode = 0;
int ftpImageMode = 1;
int beepAtEnd = 0;
int deleteMail = 0;
int watchMode = 0;
int debugMode = 0;
int getAllLinks = 0;
int subjectsOnly = 0;
int logEnabled = 0;
int newsHeaders = 1;
int overwriteFiles = 1;
int optionPFlag = 0;
int quietMode = 0;
int stripHtml = 0;
int adjustClock = 0;
char logFileName[LOG_NAME_SIZE] = "";
char userAgent[USER_AGENT_SIZE] = "OS/2_Corvane";

std::atomic<std::int32_t> timeoutSeconds{120};
std::atomic<std::int64_t> lastActivity{0};
std::time_t runStartTime = 0;

char localFileName[LOCAL_NAME_SIZE];
std::FILE* outputStream = nullptr;
char saveBuffer[SAVE_BUFFER_SIZE];
char writeBuffer[SAVE_BUFFER_SIZE];

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared words must be lock-free");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the activity stamp must be lock-free");

void stampActivity() { lastActivity.store(monotonicMillisecondsNow(), std::memory_order_relaxed); }
