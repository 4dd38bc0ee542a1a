/*
 * Tests the launcher that locates the external pst_writer and its seed PST, validates them, and
 * runs the writer as a child process. The finders are given a base folder and search an
 * environment variable first, then fixed candidates below that folder. RunPstWriter is driven with
 * fake writer scripts placed by InstallFakeWriter. Those scripts log their arguments, starts and
 * give-ups under FAKE_WRITER_LOG, so the tests can check what the launcher passed, how often it
 * started the writer and how it reported failures. Gated runs take a pipe read end as goFd, and
 * closing the write end unwritten gives the run up. ChunkWriterRun and RunPstWriterChunk are
 * checked on top of the same request type.
 */
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/pstwrite/chunk_writer_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "archive/tests/fake_writers/fake_writers.h"

namespace tovrin {
namespace {

using testing::Exists;
using testing::InstallFakeWriter;
using testing::ReadFile;
using testing::ReadLines;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WriteFile;

// Helpers that convert between UTF-8 and wide strings, so expectations can be written as narrow
// strings while the launcher API takes std::wstring.
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }
std::string N(const std::wstring& s) { return platform::WideToUtf8(s); }

// Every test starts without the two variables, whatever the shell had.
class PstWriterLauncher : public ::testing::Test {
 protected:
  // Passing nullptr unsets the variable for as long as the fixture lives, so the candidate search
  // is what gets tested unless a test sets the variable itself.
  ScopedEnv noExe{kPstWriterExeEnv, nullptr};
  ScopedEnv noSeed{kPstWriterSeedEnv, nullptr};
  // Each test gets its own folder; `dir / "x"` yields a std::string, which the tests use both as
  // paths on disk and as expected text.
  TempFolder dir;
};

TEST_F(PstWriterLauncher, FindsTheVariableFirstThenTheCandidatesInOrder) {
  // A base folder that never exists on disk; every candidate is joined below it, and the variable
  // is tried ahead of all of them.
  const std::string exe = dir / "app";
  // Nothing anywhere: empty, and the description lists the candidates unresolved.
  EXPECT_EQ(FindPstWriterExeFrom(W(exe)), L"");
  EXPECT_EQ(FindSeedPstFrom(W(exe)), L"");
  // The description joins the candidates with " | " in search order; the second writer candidate
  // climbs two levels and goes into distrib/tools.
  EXPECT_EQ(N(DescribePstWriterSearchFrom(W(exe))),
            exe + "/tools/pst_writer | " + exe + "/../../distrib/tools/pst_writer");
  EXPECT_EQ(N(DescribeSeedSearchFrom(W(exe))),
            exe + "/tools/seed_empty.pst | " + exe + "/tools/seed.pst | " + exe + "/tools/seed_fixture.pst");

  // The second candidates, resolved to full paths without dot segments.
  WriteFile(dir / "distrib/tools/pst_writer", "x");
  WriteFile(exe + "/tools/seed_fixture.pst", "x");
  // From dir/a/b, "../../distrib/tools/pst_writer" must come back as dir/distrib/tools/pst_writer,
  // so the result is normalised rather than returned as joined.
  EXPECT_EQ(FindPstWriterExeFrom(W(dir / "a/b")), W(dir / "distrib/tools/pst_writer"));
  EXPECT_EQ(FindSeedPstFrom(W(exe)), W(exe + "/tools/seed_fixture.pst"));

  // An earlier candidate wins over a later one.
  WriteFile(dir / "a/b/tools/pst_writer", "x");
  WriteFile(exe + "/tools/seed.pst", "x");
  // Both writer candidates now exist, and the one directly below the base folder is taken.
  EXPECT_EQ(FindPstWriterExeFrom(W(dir / "a/b")), W(dir / "a/b/tools/pst_writer"));
  // seed.pst comes before seed_fixture.pst in the list; seed_empty.pst is still absent, so the
  // second candidate wins.
  EXPECT_EQ(FindSeedPstFrom(W(exe)), W(exe + "/tools/seed.pst"));

  // The variables win; a relative value is taken from the current folder.
  WriteFile(dir / "mine/writer", "x");
  WriteFile(dir / "mine/seed.pst", "x");
  const std::string cwd = std::filesystem::current_path().string();
  // The working folder moves to dir so the relative value "mine/./writer" resolves to
  // dir/mine/writer; the expected result also shows the "./" segment dropped.
  std::filesystem::current_path(dir.path());
  {
    // Both variables are set inside this block and go away when it ends, before the working folder
    // is restored.
    ScopedEnv exeVar(kPstWriterExeEnv, std::string("mine/./writer"));
    ScopedEnv seedVar(kPstWriterSeedEnv, dir / "mine/seed.pst");
    EXPECT_EQ(FindPstWriterExeFrom(W(dir / "a/b")), W(dir / "mine/writer"));
    EXPECT_EQ(FindSeedPstFrom(W(exe)), W(dir / "mine/seed.pst"));
  }
  // Restored so later tests do not inherit the temporary folder as their working folder.
  std::filesystem::current_path(cwd);

  // A variable that names nothing, or is too long for the path buffers, is
  // passed over as if unset.
  for (const std::string& value : {dir / "missing", std::string(300, 'a')}) {
    ScopedEnv exeVar(kPstWriterExeEnv, value);
    // With the variable passed over, the search falls back to the first file candidate from
    // earlier in this test; `<< value` names the failing value.
    EXPECT_EQ(FindPstWriterExeFrom(W(dir / "a/b")), W(dir / "a/b/tools/pst_writer")) << value;
  }
}

TEST_F(PstWriterLauncher, CheckNamesTheFirstMissingFile) {
  const std::string writer = dir / "pst_writer";
  const std::string seed = dir / "seed.pst";
  WriteFile(writer, "x");
  WriteFile(seed, "x");
  // Texts about a missing writer end with this hint; texts about a missing seed end with just a
  // period, as the cases below show.
  const std::string quarantine = ". If the file was there before, check the antivirus quarantine.";
  struct Case {
    std::string writer, seed, error;
  };
  // An empty path is reported with the list of default search places; a named path that is missing
  // is reported by that path.
  const std::vector<Case> cases = {
      {"", seed, "pst_writer not found. Looked in: " + N(DescribePstWriterSearch()) + quarantine},
      {dir / "nope", seed, "pst_writer not found: " + dir / "nope" + quarantine},
      {writer, "", "Seed PST not found. Looked in: " + N(DescribeSeedSearch()) + "."},
      {writer, dir / "nope.pst", "Seed PST not found: " + dir / "nope.pst" + "."},
  };
  for (const Case& c : cases) {
    // Pre-filled so the comparison proves a failure overwrites the text rather than appending to
    // it.
    std::string error = "stale";
    EXPECT_FALSE(CheckPstWriter(W(c.writer), W(c.seed), error));
    EXPECT_EQ(error, c.error);
  }
  // A backslash path is tested with slashes; success leaves the text alone.
  std::string error = "untouched";
  // The writer's own path with every '/' turned into '\\'; CheckPstWriter must still find the
  // file.
  std::string backslashed = writer;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  EXPECT_TRUE(CheckPstWriter(W(backslashed), W(seed), error));
  EXPECT_EQ(error, "untouched");
  // Folders count as existing, as they always have.
  EXPECT_TRUE(CheckPstWriter(W(dir.path()), W(dir.path()), error));
}

// A request whose manifest and seed exist, with the writer script `script`.
PstWriterRequest MakeRequest(const TempFolder& dir, const std::string& script) {
  // The manifest holds "{}" and the seed "SEED". writer_ok.sh evidently copies the seed and
  // appends the manifest, so a good output reads "SEED{}".
  WriteFile(dir / "manifest.json", "{}");
  WriteFile(dir / "seed.pst", "SEED");
  // Field order is manifest, seed, output, writer. The output sits two folders deep that do not
  // exist yet, so the launcher must create them.
  return {W(dir / "manifest.json"), W(dir / "seed.pst"), W(dir / "out/deeper/out.pst"),
          W(InstallFakeWriter(script, dir / "bin/pst_writer"))};
}

TEST_F(PstWriterLauncher, SuccessfulRunCreatesTheOutputFolderAndPassesTheArguments) {
  // Points the fake writer at a log folder, where each run records its arguments under runN/args.
  ScopedEnv log("FAKE_WRITER_LOG", dir / "log");
  std::filesystem::create_directories(dir / "log");
  const PstWriterRequest request = MakeRequest(dir, "writer_ok.sh");
  // A stale output is written first; reading "SEED{}" afterwards shows the writer's result
  // replaced it.
  WriteFile(dir / "out/deeper/out.pst", "stale");
  std::string output = "old", error = "old";
  ASSERT_TRUE(RunPstWriter(request, output, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(output, "wrote " + dir / "out/deeper/out.pst");  // trailing line end removed
  EXPECT_EQ(ReadFile(dir / "out/deeper/out.pst"), "SEED{}");
  // One argument per line, in the fixed order --manifest, --seed, --out, with paths exactly as
  // given.
  EXPECT_EQ(ReadLines(dir / "log/run1/args"),
            (std::vector<std::string>{"--manifest", dir / "manifest.json", "--seed", dir / "seed.pst", "--out",
                                      dir / "out/deeper/out.pst"}));
}

TEST_F(PstWriterLauncher, PathsWithBlanksAndNonAsciiLettersReachTheWriterIntact) {
  ScopedEnv log("FAKE_WRITER_LOG", dir / "log");
  std::filesystem::create_directories(dir / "log");
  // A folder name with blanks, an apostrophe, double quotes and non-ASCII letters, to catch
  // quoting or conversion errors between the wide request and the child's argument list.
  const std::string odd = dir / "Dossier d'été \"x\" 受信トレイ";
  WriteFile(odd + "/man ifest.json", "{}");
  WriteFile(odd + "/sé ed.pst", "SEED");
  const PstWriterRequest request{W(odd + "/man ifest.json"), W(odd + "/sé ed.pst"), W(odd + "/out put/ö.pst"),
                                 W(InstallFakeWriter("writer_ok.sh", odd + "/pst writer"))};
  std::string output, error;
  ASSERT_TRUE(RunPstWriter(request, output, error)) << error;
  EXPECT_EQ(ReadFile(odd + "/out put/ö.pst"), "SEED{}");
  EXPECT_EQ(ReadLines(dir / "log/run1/args"),
            (std::vector<std::string>{"--manifest", odd + "/man ifest.json", "--seed", odd + "/sé ed.pst", "--out",
                                      odd + "/out put/ö.pst"}));
}

TEST_F(PstWriterLauncher, RelativeWriterPathIsNeverLookedUpInPath) {
  // argv[0] of a bare name gets "./" in front, so exec resolves it against the working folder and
  // never searches PATH; absolute paths stay as given.
  EXPECT_EQ(BuildPstWriterArguments({L"m", L"s", L"o", L"pst_writer"}).front(), "./pst_writer");
  EXPECT_EQ(BuildPstWriterArguments({L"m", L"s", L"o", L"/opt/pst_writer"}).front(), "/opt/pst_writer");
}

TEST_F(PstWriterLauncher, IoExceptionIsRetriedThreeTimesWithGrowingPauses) {
  // Logged into dir itself, so the starts file lands at dir/starts.
  ScopedEnv log("FAKE_WRITER_LOG", dir.path());
  const PstWriterRequest request = MakeRequest(dir, "writer_ioexception.sh");
  std::vector<int> pauses;
  std::string output, error;
  // The pause callback replaces the real sleep, so the test records the delays instead of waiting.
  EXPECT_FALSE(RunPstWriter(request, output, error, [&](int ms) { pauses.push_back(ms); }));
  // Three retries after the first try make four starts; the pauses grow by 200 ms each time: 200,
  // 400, 600.
  EXPECT_EQ(pauses, (std::vector<int>{200, 400, 600}));
  EXPECT_EQ(ReadLines(dir / "starts").size(), 4u);
  EXPECT_EQ(output, "IOException: the file is locked by another process");
  // After the last try, the error is "pst_writer exited with code N: " followed by the writer's
  // output.
  EXPECT_EQ(error, "pst_writer exited with code 1: IOException: the file is locked by another process");
}

TEST_F(PstWriterLauncher, FailuresAreReportedWithTheirTexts) {
  struct Case {
    std::string script;
    std::string exitEnv;
    std::string error;  // "{out}" stands for the output path
  };
  // FAKE_WRITER_EXIT sets the code for writer_exit_code.sh. Exit 7 yields the usual "exited with
  // code" text, while exit 6 swaps that prefix for kPstWriterNoSpace followed by the writer's
  // text.
  const std::vector<Case> cases = {
      {"writer_no_output.sh", "", "pst_writer reported success but did not create the output PST."},
      {"writer_crash.sh", "", "pst_writer exited with code 3221225477: about to crash"},
      {"writer_exit_code.sh", "7", "pst_writer exited with code 7: bad seed: " + dir / "seed.pst"},
      // A full drive: not repeated either, and said so for the caller to
      // tell its user.
      {"writer_exit_code.sh", "6", std::string(kPstWriterNoSpace) + "bad seed: " + dir / "seed.pst"},
  };
  for (const Case& c : cases) {
    ScopedEnv exitCode("FAKE_WRITER_EXIT", c.exitEnv);
    const PstWriterRequest request = MakeRequest(dir, c.script);
    // Rewritten before every case, so the check below shows each failing run removes an earlier
    // output.
    WriteFile(dir / "out/deeper/out.pst", "stale output of an earlier run");
    int pauses = 0;
    std::string output, error;
    EXPECT_FALSE(RunPstWriter(request, output, error, [&](int) { ++pauses; })) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
    // Only the IOException run seen above is retried; none of these cases calls the pause
    // callback.
    EXPECT_EQ(pauses, 0) << c.script;  // nothing here is worth repeating
    EXPECT_FALSE(Exists(dir / "out/deeper/out.pst")) << c.script;  // the stale output went first
  }
}

// The drive that is full is the one of the file the writer names.
TEST(PstWriterNoSpace, IsSaidForTheFolderOfTheFileTheWriterCouldNotWrite) {
  // The writer's text after the prefix names the file it could not write; NoSpaceIn compares the
  // given folder with that file's folder.
  const std::string full = std::string(kPstWriterNoSpace) +
                           "NoSpace: cannot write '/media/Ausgabe \u2713/a-dedup.pst.tmp-12': No space left on device";
  EXPECT_TRUE(NoSpaceIn(full, "/media/Ausgabe \u2713/"));
  // Matches with or without a trailing slash.
  EXPECT_TRUE(NoSpaceIn(full, "/media/Ausgabe \u2713"));
  EXPECT_FALSE(NoSpaceIn(full, "/media/"));  // a folder above it may lie on another drive
  // "/media/Ausgabe" is a string prefix of the folder but a different folder, so the match is on
  // whole folder names.
  EXPECT_FALSE(NoSpaceIn(full, "/media/Ausgabe"));
  EXPECT_FALSE(NoSpaceIn(full, ""));
  // Without the kPstWriterNoSpace prefix, the same path in an I/O error does not count as a full
  // drive.
  EXPECT_FALSE(NoSpaceIn("pst_writer exited with code 1: IOException: cannot write '/media/Ausgabe \u2713/a.pst': "
                         "Input/output error",
                         "/media/Ausgabe \u2713/"));
}

TEST_F(PstWriterLauncher, LargeOutputIsCapturedWhole) {
  const PstWriterRequest request = MakeRequest(dir, "writer_big_output.sh");
  std::string output, error;
  ASSERT_TRUE(RunPstWriter(request, output, error)) << error;
  // 1048576 bytes is 1024 × 1024; the exact size and the all-'x' check show no part of the output
  // was cut off or altered.
  EXPECT_EQ(output.size(), 1048576u);
  EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

TEST_F(PstWriterLauncher, RequestsThatCannotRunAreRefusedBeforeAnyStart) {
  ScopedEnv log("FAKE_WRITER_LOG", dir / "log");
  const PstWriterRequest good = MakeRequest(dir, "writer_ok.sh");
  WriteFile(dir / "blocker", "a file where a folder should be");
  WriteFile(dir / "not-executable", "x");
  struct Case {
    PstWriterRequest request;
    std::string error;
  };
  // Each case breaks exactly one field of a good request. An empty manifest path gets the same
  // text as a missing one, and a file sitting where the output folder must go makes folder
  // creation fail.
  const std::vector<Case> cases = {
      {{good.manifest, good.seed, good.output, W(dir / "nope")},
       "pst_writer not found: " + dir / "nope" + ". If the file was there before, check the antivirus quarantine."},
      {{W(dir / "none.json"), good.seed, good.output, good.writer}, "Manifest JSON not found."},
      {{L"", good.seed, good.output, good.writer}, "Manifest JSON not found."},
      {{good.manifest, good.seed, L"", good.writer}, "Output PST path is empty."},
      {{good.manifest, good.seed, W(dir / "blocker/sub/out.pst"), good.writer},
       "Unable to create output directory for PST."},
      {{good.manifest, good.seed, good.output, W(dir / "not-executable")}, "CreateProcess failed for pst_writer."},
  };
  for (const Case& c : cases) {
    std::string output, error;
    EXPECT_FALSE(RunPstWriter(c.request, output, error));
    EXPECT_EQ(error, c.error);
  }
  // The log variable is set but the folder was never made here, so its absence means no fake
  // writer started.
  EXPECT_FALSE(Exists(dir / "log"));  // the writer never ran
}

// A gated run's writer is started at once and waits for its go, so its
// seed need only be there by then (the run before makes it). Given up, the
// run fails with a text of its own and is neither repeated nor reported as
// the writer's failure. Only the first start is gated: a repeat follows a
// run that had its go.
TEST_F(PstWriterLauncher, AGatedRunWaitsForItsGoOrIsGivenUp) {
  ScopedEnv log("FAKE_WRITER_LOG", dir / "log");
  std::filesystem::create_directories(dir / "log");
  struct Case {
    const char* script;
    bool go;
    bool ok;
    std::string error;
    std::vector<std::string> starts;
  };
  const std::vector<Case> cases = {
      {"writer_ok.sh", false, false, kPstWriterGivenUp, {}},
      {"writer_ok.sh", true, true, "", {}},
      {"writer_ioexception.sh", true, false,
       "pst_writer exited with code 1: IOException: the file is locked by another process",
       {"gated", "start", "start", "start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.go ? ", go" : ", given up"));
    // Cleared per case so the starts and given_up files reflect only this case's run.
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    PstWriterRequest request = MakeRequest(dir, c.script);
    // The seed is removed after MakeRequest wrote it, so the gated run starts without one; in the
    // go case it is written again before the go.
    std::filesystem::remove(dir / "seed.pst");
    request.takeOverSeed = true;
    int gate[2];
    // O_CLOEXEC closes both ends in any exec'd child, so the writer does not keep the write end
    // open by inheritance and can see end-of-file when the test closes it.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    request.goFd = gate[0];
    bool ok = false;
    std::string output, error;
    // RunPstWriter blocks until the writer ends, and the writer waits on the pipe, so the run
    // needs its own thread while this one gives the go.
    std::thread run([&] { ok = RunPstWriter(request, output, error, [](int) {}); });
    if (c.go) {
      WriteFile(dir / "seed.pst", "SEED");
      // One byte on the pipe is the go; it is written only after the seed exists again.
      EXPECT_EQ(::write(gate[1], "1", 1), 1);
    }
    ::close(gate[1]);
    run.join();
    ::close(gate[0]);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Exists(dir / "out/deeper/out.pst"), c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadFile(dir / "out/deeper/out.pst"), "SEED{}");
    }
    EXPECT_EQ(Exists(dir / "log/given_up"), !c.go);
    if (!c.starts.empty()) {
      // The first start is logged as "gated" and the three retries as plain starts.
      EXPECT_EQ(ReadLines(dir / "log/starts"), c.starts);
    }
  }
}

// A chunk's run started ahead writes only on its go. Given up, or left
// without either when it is dropped, its writer ends without writing: no
// way out leaves it waiting.
TEST_F(PstWriterLauncher, AChunkRunStartedAheadWritesOnlyOnItsGo) {
  ScopedEnv log("FAKE_WRITER_LOG", dir / "log");
  enum class End { kGo, kGiveUp, kDropped };
  for (const End end : {End::kGo, End::kGiveUp, End::kDropped}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    const PstWriterRequest request = MakeRequest(dir, "writer_ok.sh");
    std::filesystem::remove(dir / "out/deeper/out.pst");
    {
      ChunkWriterRun run;
      // The 7 comes back as the total from Finish only when the run had its go; a given-up run
      // reports 0.
      run.Start(request, L"", 7, {}, true);
      if (end == End::kGo) run.Go();
      if (end == End::kGiveUp) run.GiveUp();
      // The dropped run never reaches Finish, so ending the writer falls to ChunkWriterRun's
      // destructor at the closing brace.
      if (end != End::kDropped) {
        std::string error;
        int32_t total = 0;
        EXPECT_EQ(run.Finish(error, total), end == End::kGo);
        EXPECT_EQ(error, end == End::kGo ? "" : kPstWriterGivenUp);
        EXPECT_EQ(total, end == End::kGo ? 7 : 0);
      }
    }
    EXPECT_EQ(Exists(dir / "out/deeper/out.pst"), end == End::kGo);
    // given_up is written by the fake writer when it ends without a go, including the dropped
    // case.
    EXPECT_EQ(Exists(dir / "log/given_up"), end != End::kGo);
  }
}

TEST_F(PstWriterLauncher, LaterChunkReplacesTheOutput) {
  const PstWriterRequest request = MakeRequest(dir, "writer_ok.sh");
  const std::wstring output = W(dir / "final.pst");
  const std::wstring chunk = W(dir / "chunk_out.pst");
  std::string error;
  // The bool is false for the first chunk, which builds the final output from the seed: "SEED{}".
  ASSERT_TRUE(RunPstWriterChunk(request.manifest, false, output, chunk, request.seed, request.writer, error));
  EXPECT_EQ(ReadFile(dir / "final.pst"), "SEED{}");
  ASSERT_TRUE(RunPstWriterChunk(request.manifest, true, output, chunk, request.seed, request.writer, error));
  // With true, the result "SEED{}{}" shows the chunk was built on the existing output instead of
  // the seed; the chunk file is then moved over the output and the seed stays "SEED".
  EXPECT_EQ(ReadFile(dir / "final.pst"), "SEED{}{}");
  EXPECT_FALSE(Exists(dir / "chunk_out.pst"));
  EXPECT_EQ(ReadFile(dir / "seed.pst"), "SEED");
}

}  // namespace
}  // namespace tovrin
