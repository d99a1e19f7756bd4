# Read by ctest after the discovered tests: the cases that wait longest (the
# watchdog's limits without -t, one and two minutes) get a high cost, so that
# ctest starts them first even in a build that has no timings yet and the
# rest of the suite runs beside them. A name ctest does not list is passed
# over.
set_tests_properties(
  Phases/SessionWatchdogDefaults.LimitWithoutT/RunPhaseOneHundredTwentySeconds
  Phases/SessionWatchdogDefaults.LimitWithoutT/ConnectPhaseSixtySeconds
  PROPERTIES COST 1000)
