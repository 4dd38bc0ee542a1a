# What the slowest tests take, in seconds, as a run of the whole suite
# measured them (ctest -j6 on a machine busy with other work: the order
# matters, not the figures). ctest -j starts the costliest tests first, so
# that a parallel run does not end waiting for a long test it started
# last; a fresh build has no timings of its own yet
# (build/Testing/Temporary/CTestCostData.txt) and would start them in
# their order. Shared fixtures come first: every test of their group waits
# for them. When a test becomes much slower or faster, its figure here
# follows; one that takes a few seconds needs none.
set(TAMBERLYN_TEST_COSTS
  shared_archives_writer=400
  shared_archives_engine=300
  WriterMessages.TenThousandMessagesReadBackThroughBothReadersAndChunksEqualOneRun=150
  window_gui_picture-views=99
  window_hostile_gui_promo=96
  window_gui_online=90
  FullCopy.HelperThreadsWriteWhatTheConversionThreadWritesAlone=90
  window_gui_messages=84
  WriterMessages.AHugeAttachmentIsStreamed=82
  window_gui_e2e=80
  window_gui_e2e-progress=76
  window_gui_keyboard=70
  WriterFidelity.NamedPropertiesKeepOneIdChunkAfterChunkAndChunksEqualOneRun=68
  window_gui_e2e-preview=67
  window_gui_e2e-handover=67
  window_gui_messages-added=59
  window_gui_large=55
  window_gui_names-nolang=68
  window_gui_names=64
  window_hostile_gui_pictures=58
  DedupRun.GeneratedArchiveLosesExactlyTheGeneratedDuplicates=53
  FullCopy.RealArchivesKeepEveryItemAndEveryPropertyPffexportFinds=46
  Converter.SizesNamesAndFormats=45
  window_gui_dedup=43
  window_gui_destination=35
  window_gui_partner=42
  window_hostile_gui_privacy=37
  Converter.AConversionLoadsOnlyTheLibrariesOfItsFormat=37
  WriterFidelity.RawPropertiesOfEveryTypeAndSizeComeBackValueForValue=36
  NativeDamage.TruncatedAndByteFlippedFixturesNeverCrashHangOrGrow=35
  window_gui_notice=31
  DedupRun.ArchiveWrittenTwiceLosesExactlyTheCopies=30
  window_gui_crash=29
  WalkTest.CollectionAndWritingAgreeOnEveryIdentity=28
  CopyFidelity.GeneratedArchivesAreCopiedWhole=27
  Converter.CanvasBordersAndSmartCropCentre=25
  MessageBuilder.HostileSourcesKeepTheInvariants=25
  window_gui_small-english=23
  DamagedCopy.OneChangedByteOfARealArchiveCostsOnlyWhatIsDamaged=22
  CopyFidelity.SearchFoldersAreKeptWhereTheSourceHasThem=22
  Converter.FailedSaveKeepsTheExistingFileAndTrailingSlashIsKept=22
  window_gui_small-german=21
  CopyFidelity.TheReadingHereListsWhatPffexportLists=21
  ForeignFiles.MadeByImageMagickDecodeToTheSamePixels=20
  Batch.RealFilesKeepPagesFramesExifAndTimes=20
  window_hostile_gui_caption=20
  EmlConvert.HostileMessagesGiveAPageOrAnError=19
  WriterMessages.TwoThousandAndTwoThousandAndOneMessagesInOneManifest=18
  CopyFidelity.EveryReadableFixtureIsCopiedWhole=18
  WriterProgram.AThousandFoldersTwentyDeepReadBackExactly=16
)

# The costs as commands ctest reads after a directory's own test lists;
# tamberlyn_add_test has each directory of tests read it after its
# GoogleTest lists (names of other directories' tests are ignored there).
set(TAMBERLYN_TEST_COSTS_FILE "${CMAKE_BINARY_DIR}/test-costs.cmake")
set(costs_text "")
foreach(entry ${TAMBERLYN_TEST_COSTS})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  string(APPEND costs_text "set_tests_properties([=[${name}]=] PROPERTIES COST ${cost})\n")
endforeach()
file(CONFIGURE OUTPUT "${TAMBERLYN_TEST_COSTS_FILE}" CONTENT "${costs_text}")

# Gives the listed tests that add_test made in the calling directory their
# costs; called at the end of a directory's CMakeLists.txt.
function(tamberlyn_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(entry ${TAMBERLYN_TEST_COSTS})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 cost)
    if(name IN_LIST tests)
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
