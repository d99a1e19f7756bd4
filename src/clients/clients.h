// Small protocol clients: POP3 mail, daytime, finger and gopher.
#pragma once

// ---- pop3.cpp ------------------------------------------------------------

void popClient();

// ---- daytime.cpp ---------------------------------------------------------

// The daytime client; ends the run itself.
[[noreturn]] void timeClient();

// ---- finger.cpp ----------------------------------------------------------

void fingerClient();

// ---- gopher.cpp ----------------------------------------------------------

void gopherClient();
