#include "tests/support/user_namespace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

// The namespace: the tester as its root, the first block of their subordinate ids from 1 on, and
// a mount namespace of its own.
const std::vector<std::string> kUnshare = {"unshare", "--user", "--map-root-user", "--map-auto", "--mount", "--"};

// The tools (unshare, newuidmap) are the system's whatever the test made of its PATH.
const char kSystemPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Run by the namespace's root with the PATH to give the command, the folder for the new root and
// the command: "/" and "/tmp" become folders of the namespace's root (a tmpfs), every other entry
// of "/" is the machine's. The working folder is kept where it can be reached.
const char kNewRoot[] = R"(set -eu
p="$1"; r="$2"; shift 2
mount -t tmpfs -o mode=0755 quill-test-root "$r"
for d in /*; do
  [ "$d" = /tmp ] && continue
  if [ -L "$d" ]; then cp -P "$d" "$r$d"
  elif [ -d "$d" ]; then mkdir "$r$d" && mount --rbind "$d" "$r$d"
  fi
done
mkdir -m 1777 "$r/tmp"
exec chroot "$r" /usr/bin/env PATH="$p" TMPDIR=/tmp /bin/sh -c '{ cd "$0" 2>/dev/null || cd /; } && exec "$@"' "$PWD" "$@"
)";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv, its output (both streams) in *out: its exit code, -1 when it did not end in time.
int RunCapturing(std::vector<std::string> argv, std::string* out, int timeoutMs) {
    TempDir dir;
    const std::string file = dir.File("out");
    ChildProcess child;
    if (!child.Start(argv, {{1, file}, {2, file}})) {
        *out = "could not start " + argv[0];
        return 127;
    }
    const int code = child.Wait(timeoutMs);
    if (code < 0) child.Kill();
    *out = ReadAll(file);
    return code;
}

void Skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

const std::string& OwnUserNamespaceUnavailable() {
    static const std::string why = [] {
        // The namespace as the tests use it, and the other user they play (nobody) mapped there.
        std::vector<std::string> probe = {"/usr/bin/env", kSystemPath};
        probe.insert(probe.end(), kUnshare.begin(), kUnshare.end());
        probe.insert(probe.end() - 1, {"--setuid=65534", "--setgid=65534"});
        probe.push_back("true");
        std::string out;
        const int code = RunCapturing(probe, &out, 30000);
        if (code == 0) return std::string();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return "no user namespace of the tester's own with another user in it (" + out +
               "): it needs unshare and newuidmap (package uidmap) and 65536 subordinate user and group ids "
               "of the tester's own (scripts/setup run as root gives them to a test user)";
    }();
    return why;
}

bool RanInOwnUserNamespace() {
    if (geteuid() == 0) return false;
    if (!OwnUserNamespaceUnavailable().empty()) {
        Skip(OwnUserNamespaceUnavailable());
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::vector<char> exe(4096);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) {
        ADD_FAILURE() << "the test binary cannot be found";
        return true;
    }
    // The test runs there as it was started here: with the environment this process started
    // with, before any test changed it.
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    std::string path = "/usr/bin:/bin";
    std::istringstream started(ReadAll("/proc/self/environ"));
    for (std::string var; std::getline(started, var, '\0');) {
        if (var.rfind("PATH=", 0) == 0)
            path = var.substr(5);
        else if (!var.empty())
            argv.push_back(var);
    }
    argv.push_back(kSystemPath);
    argv.insert(argv.end(), kUnshare.begin(), kUnshare.end());
    TempDir root;
    argv.insert(argv.end(), {"/bin/sh", "-c", kNewRoot, "sh", path, root.path(), std::string(exe.data(), (size_t)n),
                             "--gtest_filter=" + name, "--gtest_color=no"});
    std::string out;
    const int code = RunCapturing(argv, &out, 280000);
    std::printf("--- %s as the root of a user namespace of the tester's own:\n%s---\n", name.c_str(), out.c_str());
    std::fflush(stdout);
    if (code != 0) {
        ADD_FAILURE() << "it failed there (exit code " << code << "):\n" << out;
    } else if (out.find("[  SKIPPED ] 1 test") != std::string::npos) {
        const size_t from = out.find("Skipped\n"), to = out.find("\n[  SKIPPED ]");
        Skip(from != std::string::npos && to > from ? out.substr(from + 8, to - from - 8) : "skipped there");
    } else if (out.find("[  PASSED  ] 1 test.") == std::string::npos) {
        ADD_FAILURE() << "it did not run there:\n" << out;
    }
    return true;
}

}  // namespace testing_support
