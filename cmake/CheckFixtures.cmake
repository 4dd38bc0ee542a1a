# cmake -DDIR=folder -P CheckFixtures.cmake
# Fails, with one line saying where it looked, unless the folder holds the
# PST fixtures the tests read.
if(NOT EXISTS "${DIR}/aspose__SampleOstFile.ost" OR NOT EXISTS "${DIR}/libyal-testdata__outlook.pst")
  message(FATAL_ERROR "The PST fixtures are not in ${DIR}: set TAMBERLYN_FIXTURE_DIR (cmake -DTAMBERLYN_FIXTURE_DIR=...) to the folder that holds them.")
endif()
message(STATUS "PST fixtures: ${DIR}")
