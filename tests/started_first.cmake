# Read by ctest after the discovered tests: the cases that wait longest (a
# real news server walked six times, the daytime client's five-second round
# trip, the FTP server's listings, the console's line a second) get a high
# cost, so that ctest starts them first even in a build that has no timings
# yet and the rest of the suite runs beside them. A name ctest does not list
# is passed over.
set_tests_properties(
  NewsServer.ListedWalkSavesWhatTheStepWalkSaves
  Replies/DaytimeClockRefusal.ClockIsNotTouched/RoundTrip_Over5s
  FtpVsftpd.FtpLocalUserListingAndFiles
  PlainConsole.ProgressAtMostOneLineASecond
  PROPERTIES COST 1000)
