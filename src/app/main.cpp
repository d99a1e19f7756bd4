// corvane: fetches one URL per run and saves what it receives.
#include "app/app.h"

int main(int argc, char** argv) { runSession(argc, argv); }
