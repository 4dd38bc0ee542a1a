// BuildMimeMessage on a message with three 50 MiB attachments and a 5 MiB
// HTML body, beside Python's e-mail package building and serialising the
// same structure. Each side runs in a process of its own (this program
// started again with "--ours", and python3), so each peak resident size is
// that side's alone; both make their input the same way. Time is the build
// alone, as each side measures it; memory includes the input (150 MiB).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emlconv/message_builder.h"

namespace {

// 50u << 20 is 52,428,800 bytes, so the three attachments together are the 150 MiB of input that
// each peak-memory figure includes.
constexpr size_t kAttachmentBytes = 50u << 20;
constexpr size_t kHtmlBytes = 5u << 20;

// Bytes that do not compress into a pattern the encoders could shortcut.
std::string Noise(size_t size, uint32_t seed) {
  // Each byte is the top 8 bits of a xorshift state stepped by shifts of 13, 17 and 5; a seed of
  // zero would stay zero and give only zero bytes.
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string Html(size_t size) {
  // The row holds multi-byte UTF-8 characters, so every size here counts bytes, not characters.
  const std::string row = "<p>Quarterly figures for r\xC3\xA9gion \xE2\x84\x96 7: revenue, costs and margin.</p>\n";
  std::string out = "<html><body>\n";
  while (out.size() + row.size() < size) out += row;
  return out + "</body></html>\n";
}

// Runs in the child started with "--ours" and prints "seconds bytes" on standard output for
// Measure to parse.
int RunOurs() {
  emlconv::MimeSource source;
  source.subject = "Quarterly report";
  source.sender = {"Ann Lee", "SMTP", "", "ann@example.com"};
  source.recipients = {{"Bob", "SMTP", "", "bob@example.com", 1}};
  source.deliveryTime = 133541032230000000ULL;
  source.htmlBody = Html(kHtmlBytes);
  for (uint32_t i = 0; i < 3; ++i) {
    // Adding i to the seed gives each of part1.bin to part3.bin different bytes.
    source.attachments.push_back({"part" + std::to_string(i + 1) + ".bin", "application/octet-stream", "", false,
                                  Noise(kAttachmentBytes, 2463534242u + i)});
  }
  // The clock starts only after all input exists, so the time covers the build alone.
  const auto t0 = std::chrono::steady_clock::now();
  std::string out;
  emlconv::MimeBuildStats stats;
  std::wstring error;
  // The return value goes unused; success is judged by a non-empty result on the return line.
  emlconv::BuildMimeMessage(source, {false, false, "example.invalid"}, out, stats, error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %zu\n", seconds, out.size());
  return out.empty() ? 1 : 0;
}

// Passed to python3 with -c; it prints the same "seconds bytes" line as RunOurs, which Measure
// reads the same way.
constexpr char kPython[] = R"PY(
import time
from email.message import EmailMessage
from email import policy

def noise(size, seed):
    out = bytearray(size)
    x = seed
    for i in range(0, size, 4096):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        block = x.to_bytes(8, 'little') * 512
        out[i:i + 4096] = block[:min(4096, size - i)]
    return bytes(out)

row = '<p>Quarterly figures for r\u00e9gion \u2116 7: revenue, costs and margin.</p>\n'
html = '<html><body>\n' + row * ((5 << 20) // len(row.encode())) + '</body></html>\n'
data = [noise(50 << 20, 2463534242 + i) for i in range(3)]
t0 = time.monotonic()
m = EmailMessage()
m['From'] = 'Ann Lee <ann@example.com>'
m['To'] = 'Bob <bob@example.com>'
m['Subject'] = 'Quarterly report'
m['Date'] = 'Tue, 5 Mar 2024 09:07:03 +0000'
m.set_content(html, subtype='html')
for i, d in enumerate(data):
    m.add_attachment(d, maintype='application', subtype='octet-stream', filename='part%d.bin' % (i + 1))
out = m.as_bytes(policy=policy.SMTP)
print('%.3f %d' % (time.monotonic() - t0, len(out)))
)PY";

struct Run {
  bool ok = false;
  double buildSeconds = 0;
  double wallSeconds = 0;
  size_t bytes = 0;
  double peakMiB = 0;
};

// Forks a child whose standard output goes into a pipe, reads that pipe until end of file, then
// reaps the child with wait4 so the resource usage is that child's alone.
Run Measure(const std::vector<std::string>& argv) {
  Run run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; status 127 makes the run not ok.
    _exit(127);
  }
  // The parent must close its write end, or the read loop would never see end of file.
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // The run counts only when the child exited with 0 and both numbers were parsed.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str(), "%lf %zu", &run.buildSeconds, &run.bytes) == 2;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--ours") return RunOurs();
  // /proc/self/exe starts this same binary again, which takes the "--ours" branch above.
  const Run ours = Measure({"/proc/self/exe", "--ours"});
  const Run python = Measure({TAMBERLYN_PYTHON3, "-c", kPython});
  if (!ours.ok || !python.ok) {
    std::printf("mime_build_bench: a side failed (ours %d, python %d)\n", ours.ok, python.ok);
    return 1;
  }
  std::printf("MIME build, 3 x 50 MiB attachments + 5 MiB HTML body (one run each)\n");
  std::printf("  %-22s build %7.3f s  process %7.3f s  peak %8.1f MiB  output %zu bytes\n", "BuildMimeMessage",
              ours.buildSeconds, ours.wallSeconds, ours.peakMiB, ours.bytes);
  std::printf("  %-22s build %7.3f s  process %7.3f s  peak %8.1f MiB  output %zu bytes\n", "python email",
              python.buildSeconds, python.wallSeconds, python.peakMiB, python.bytes);
  // A ratio below 1 means BuildMimeMessage was faster, or used less memory, than Python.
  std::printf("  ratios ours/python: build time %.3f, peak memory %.3f\n", ours.buildSeconds / python.buildSeconds,
              ours.peakMiB / python.peakMiB);
  return 0;
}
