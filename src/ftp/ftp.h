// FTP: the control session and the data connection thread.
#pragma once

// ---- control.cpp ---------------------------------------------------------

// The FTP client on controlSocket.
void ftpGet();
