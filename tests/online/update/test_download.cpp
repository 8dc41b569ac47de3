// The download of one file over HTTP: the bodies a server may send, the faults that must leave no
// file behind, the request target as sent, and the local file's rights.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/net/download.h"
#include "tests/online/update/web_stub.h"
#include "tests/support/stand_in_process.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ScopedEnv;
using update_tests::Ok;
using update_tests::Reply;
using update_tests::Status;
using update_tests::WebStub;

// The waits of a download that must end by the server's bytes or its close: as long as a loaded
// machine needs, where a test process held up for a moment must not fail a reply that is waiting.
// Only a case that waits for a time-out itself has the short ones.
net::Timeouts Patient() { return net::Timeouts{20000, 20000, 20000}; }
net::Timeouts Short() { return net::Timeouts{400, 400, 400}; }

std::string Head200(const std::string& headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

TEST(Download, BodiesAndFaultsGiveTheFileOrNothing) {
    const std::string body(70000, 'q');
    struct Case {
        const char* what;
        Reply reply;
        HRESULT result;
        const char* file;       // the file's bytes when one must be there
        bool timesOut = false;  // it ends by the time-out of a wait
    } cases[] = {
        {"content length", Ok("hello"), S_OK, "hello"},
        {"status and headers split", {{"HTTP/1.1 2", "00 OK\r\nContent-Le", "ngth: 3\r\n", "\r\nabc"}}, S_OK, "abc"},
        {"chunked, split, extension and trailer",
         {{Head200("Transfer-Encoding: chunked\r\n"), "3;x=1\r\nab", "c\r\n", "2\r\nde\r\n0\r\nX-T: 1\r\n\r\n"}},
         S_OK,
         "abcde"},
        {"chunked, closing chunk split",
         {{Head200("Transfer-Encoding: chunked\r\n"), "2\r\nhi\r\n0\r", "\n\r\n"}},
         S_OK,
         "hi"},
        {"no length: to the close", {{Head200(""), "up to ", "the end"}}, S_OK, "up to the end"},
        {"empty body", Ok(""), S_OK, ""},
        {"404", Status(404), net::INET_E_RESOURCE_NOT_FOUND, nullptr},
        {"500", Status(500), net::INET_E_RESOURCE_NOT_FOUND, nullptr},
        {"redirect is not followed",
         {{"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"}},
         net::INET_E_RESOURCE_NOT_FOUND,
         nullptr},
        {"short content length", {{Head200("Content-Length: 10\r\n"), "abc"}}, net::INET_E_DOWNLOAD_FAILURE, nullptr},
        {"chunk size beyond the data",
         {{Head200("Transfer-Encoding: chunked\r\n"), "10\r\nabc"}},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"chunk size not hexadecimal",
         {{Head200("Transfer-Encoding: chunked\r\n"), "zz\r\nabc\r\n0\r\n\r\n"}},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"chunk without its line end",
         {{Head200("Transfer-Encoding: chunked\r\n"), "3\r\nabcX\r\n0\r\n\r\n"}},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"closed before the head ended",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"}},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"not http", {{"SSH-2.0-x\r\n\r\n"}}, net::INET_E_DOWNLOAD_FAILURE, nullptr},
        {"head beyond 64 KiB",
         {{"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"}},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"silence", Reply{{}, true}, net::INET_E_DOWNLOAD_FAILURE, nullptr, true},
        {"silence after part of the body",
         {{Head200("Content-Length: 9\r\n"), "abc"}, true},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr,
         true},
        {"large body in pieces", Ok(body), S_OK, body.c_str()},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebStub web([&](const std::string&) { return c.reply; });
        const std::string path = dir.File("got.bin");
        ::unlink(path.c_str());
        EXPECT_EQ(net::DownloadToFile("http://" + web.Address() + "/update/quill/got.bin", path, nullptr,
                                      c.timesOut ? Short() : Patient()),
                  c.result);
        if (c.file) {
            EXPECT_EQ(base::ReadFileText(path).value_or("<none>"), c.file);
        } else {
            EXPECT_FALSE(base::FileExists(path));
        }
        EXPECT_FALSE(base::FileExists(path + ".part"));
    }
}

TEST(Download, NoServerFailsAsNoConnectionAndABadUrlIsRefused) {
    testing_support::TempDir dir;
    const std::string path = dir.File("x");
    int port;
    {
        WebStub gone([](const std::string&) { return Ok(""); });
        port = std::stoi(gone.Address().substr(10));
    }
    struct Case {
        std::string url;
        HRESULT result;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(port) + "/a", net::INET_E_DOWNLOAD_FAILURE},
        {"http:///update/a", net::INET_E_DOWNLOAD_FAILURE},  // no server named
        {"ftp://127.0.0.1/a", E_INVALIDARG},
        {"http://127.0.0.1/a\nb", E_INVALIDARG},
        {"http://127.0.0.1/a\x7f", E_INVALIDARG},
        {"http://127.0.0.1 x/a", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::DownloadToFile(c.url, path, nullptr, Short()), c.result) << c.url;
        EXPECT_FALSE(base::FileExists(path));
    }
}

TEST(Download, TheTargetIsEncoded) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Ok("new"); });
    const std::string path = dir.File("a b.bin");
    ASSERT_EQ(net::DownloadToFile("http://" + web.Address() + "/update/q/a b/\xc3\xa9.bin?ram=1%202", path, nullptr,
                                  Patient()),
              S_OK);
    ASSERT_EQ(web.Targets(), std::vector<std::string>{"/update/q/a%20b/%C3%A9.bin?ram=1%202"});
    const std::string req = web.Requests()[0];
    EXPECT_NE(req.find("\r\nHost: " + web.Address() + "\r\n"), std::string::npos) << req;
    EXPECT_EQ(base::ReadFileText(path).value_or(""), "new");
}

// The downloaded file is a new one with the umask's rights, never executable: neither an earlier
// file of its name nor a part left behind lends it theirs.
TEST(Download, TheFileFollowsTheUmaskAndIsNeverExecutable) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Ok("new"); });
    struct Case {
        mode_t umask;
        int earlier, part;  // the modes of the file and of a part left there, -1 for none
        unsigned mode;
    } cases[] = {
        {077, -1, -1, 0600},   {022, -1, -1, 0644},   {0, -1, -1, 0666},
        {022, 0755, -1, 0644}, {077, -1, 0755, 0600}, {022, 0700, 0777, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.earlier << " " << c.part);
        const std::string path = dir.File("f.bin");
        ::unlink(path.c_str());
        if (c.earlier >= 0) ::chmod(dir.Write("f.bin", "old").c_str(), (mode_t)c.earlier);
        if (c.part >= 0) ::chmod(dir.Write("f.bin.part", "old part").c_str(), (mode_t)c.part);
        const mode_t saved = ::umask(c.umask);
        const HRESULT hr = net::DownloadToFile("http://" + web.Address() + "/f.bin", path, nullptr, Patient());
        ::umask(saved);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(base::ReadFileText(path).value_or(""), "new");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

// Nothing passes a download's bound: a larger Content-Length is refused before the body, a body
// that grows past it is stopped there, and no file or part is left.
TEST(Download, NoBodyPassesTheBound) {
    const std::string at(1000, 'a'), over(1001, 'o');
    const std::string chunk600 = "258\r\n" + std::string(600, 'c') + "\r\n";
    struct Case {
        const char* what;
        Reply reply;
        HRESULT result;
    } cases[] = {
        {"length at the bound", Ok(at), S_OK},
        {"length above it, body withheld", {{Head200("Content-Length: 1001\r\n")}, true}, net::E_FILE_TOO_LARGE},
        {"length far above it", {{Head200("Content-Length: 2147483648\r\n"), at}, true}, net::E_FILE_TOO_LARGE},
        {"no length, to the close, at the bound", {{Head200(""), at}}, S_OK},
        {"no length, past the bound, kept open", {{Head200(""), over}, true}, net::E_FILE_TOO_LARGE},
        {"chunks past the bound",
         {{Head200("Transfer-Encoding: chunked\r\n"), chunk600, chunk600}, true},
         net::E_FILE_TOO_LARGE},
        {"a chunk size past the bound, its data withheld",
         {{Head200("Transfer-Encoding: chunked\r\n"), "ffffffff\r\n"}, true},
         net::E_FILE_TOO_LARGE},
    };
    testing_support::TempDir dir;
    net::DownloadLimits limits = net::DefaultDownloadLimits(1000);
    limits.waits = Patient();  // each case ends at the bound, none by a wait
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebStub web([&](const std::string&) { return c.reply; });
        const std::string path = dir.File("got.bin");
        ::unlink(path.c_str());
        EXPECT_EQ(net::DownloadToFile("http://" + web.Address() + "/got.bin", path, nullptr, limits), c.result);
        EXPECT_EQ(base::FileExists(path), c.result == S_OK);
        EXPECT_FALSE(base::FileExists(path + ".part"));
    }
    EXPECT_EQ(net::DefaultDownloadLimits().max_bytes, 256u << 20);
}

// Against the stand-in's fault modes: an endless body and a length above the bound end at the
// bound, a body that trickles in ends by the progress rule (the window lowered to 1 s for it
// alone; each byte comes well within the wait for it). The others keep the default waits.
TEST(Download, TheStandInsEndlessHugeAndTrickleRepliesEndAtTheBoundOrTheProgressRule) {
    testing_support::TempDir dir;
    for (const char* name : {"f.bin", "e.bin", "h.bin", "t.bin"})
        dir.Write(std::string("update/quill/") + name, std::string(100, 'f'));
    pid_t pid = -1;
    const int port = testing_support::SpawnStandIn(
        testing_support::SourceDir() + "/sim/web/fixture.json", dir.File("capture"),
        {"--update", dir.File("update"), "--fault", "update/quill/e.bin=endless", "--fault",
         "update/quill/h.bin=huge-length", "--fault", "update/quill/t.bin=trickle:100"},
        &pid);
    ASSERT_GT(port, 0);
    struct Case {
        const char* file;
        HRESULT result;
        const char* window = nullptr;  // QUILL_NET_TIMEOUT_MS for a case that ends by the progress rule
    } cases[] = {{"f.bin", S_OK},
                 {"e.bin", net::E_FILE_TOO_LARGE},
                 {"h.bin", net::E_FILE_TOO_LARGE},
                 {"t.bin", net::INET_E_DOWNLOAD_FAILURE, "1000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedEnv window("QUILL_NET_TIMEOUT_MS", c.window);
        const std::string path = dir.File(std::string("got-") + c.file);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(net::DownloadToFile("http://127.0.0.1:" + std::to_string(port) + "/update/quill/" + c.file, path,
                                      nullptr, net::DefaultDownloadLimits(64 << 10)),
                  c.result);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (c.window) {
            EXPECT_LT(took, 5000);  // the trickle's whole reply would take the server over 10 s
        }
        EXPECT_EQ(base::FileExists(path), c.result == S_OK);
        EXPECT_FALSE(base::FileExists(path + ".part"));
    }
    testing_support::StopStandIn(pid);
}

TEST(Download, ProgressSeesEveryByteAndItsStopRemovesThePart) {
    testing_support::TempDir dir;
    const std::string body(50000, 'z');
    WebStub web([&](const std::string&) {
        return Reply{{Head200("Content-Length: 50000\r\n"), body.substr(0, 20000), body.substr(20000)}};
    });
    const std::string url = "http://" + web.Address() + "/f";
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    ASSERT_EQ(net::DownloadToFile(
                  url, dir.File("f"),
                  [&](uint64_t got, uint64_t total) {
                      seen.emplace_back(got, total);
                      return true;
                  },
                  Patient()),
              S_OK);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (std::pair<uint64_t, uint64_t>{50000, 50000}));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);

    EXPECT_EQ(net::DownloadToFile(
                  url, dir.File("g"), [](uint64_t, uint64_t) { return false; }, Patient()),
              E_ABORT);
    EXPECT_FALSE(base::FileExists(dir.File("g")));
    EXPECT_FALSE(base::FileExists(dir.File("g.part")));
}

// A part replaced while the body arrives (by a rename over it or a hard link to another file) is
// not put under the name: the download fails, the name stays as it was, and the file that was
// put there keeps its bytes. Into a private folder the same.
TEST(Download, APartReplacedDuringTheDownloadIsNeverRenamedIntoPlace) {
    testing_support::TempDir dir;
    const std::string body(50000, 'z');
    WebStub web([&](const std::string&) {
        return Reply{{Head200("Content-Length: 50000\r\n"), body.substr(0, 20000), body.substr(20000)}};
    });
    const std::string url = "http://" + web.Address() + "/f";
    const std::string planted = dir.Write("elsewhere/planted.bin", "planted");
    struct Case {
        const char* what;
        bool folder;    // through DownloadToFolder
        bool hardLink;  // the part becomes a hard link to the planted file (else a file renamed over it)
    } cases[] = {{"a file renamed over it", false, false},
                 {"a hard link to another file", false, true},
                 {"a file renamed over it, in a private folder", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("d/f.bin"), part = path + ".part";
        std::filesystem::remove_all(dir.File("d"));
        ::mkdir(dir.File("d").c_str(), 0700);
        dir.Write("d/f.bin", "old");
        bool swapped = false;
        auto swap = [&](uint64_t, uint64_t) {
            if (!swapped) {
                swapped = true;
                if (c.hardLink) {
                    ::unlink(part.c_str());
                    EXPECT_EQ(::link(planted.c_str(), part.c_str()), 0);
                } else {
                    const std::string other = dir.Write("d/other", "someone else's");
                    EXPECT_EQ(::rename(other.c_str(), part.c_str()), 0);
                }
            }
            return true;
        };
        HRESULT hr;
        if (c.folder) {
            const base::PrivateFolder folder = base::PrivateFolder::Open(dir.File("d"), {});
            ASSERT_TRUE(folder.IsOpen());
            net::DownloadLimits limits = net::DefaultDownloadLimits();
            limits.waits = Patient();
            hr = net::DownloadToFolder(url, folder, "f.bin", swap, limits);
        } else {
            hr = net::DownloadToFile(url, path, swap, Patient());
        }
        EXPECT_TRUE(swapped);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(base::ReadFileText(path).value_or(""), "old");
        EXPECT_FALSE(base::FileExists(part));
        EXPECT_EQ(base::ReadFileText(planted).value_or(""), "planted");
    }
    // Untouched, the same download is put in place.
    std::filesystem::remove_all(dir.File("d"));
    ::mkdir(dir.File("d").c_str(), 0700);
    ASSERT_EQ(net::DownloadToFile(url, dir.File("d/f.bin"), nullptr, Patient()), S_OK);
    EXPECT_EQ(base::ReadFileText(dir.File("d/f.bin")).value_or(""), body);
}

// Into a private folder only a name that is one entry of it is taken; anything else is refused
// before a request is made, whatever stands in the folder. The names that lead out of the folder
// lead to a file of the test's own (an absolute path, and one up from the folder), never to one
// of the system.
TEST(Download, AFolderDownloadTakesOnlyANameThatIsOneEntryOfTheFolder) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Ok("new"); });
    dir.Write("d/a/b.bin", "kept");
    const std::string outside = dir.Write("outside.bin", "outside");
    const base::PrivateFolder folder = base::PrivateFolder::Open(dir.File("d"), {});
    ASSERT_TRUE(folder.IsOpen());
    const std::string url = "http://" + web.Address() + "/f";
    for (const std::string& name :
         std::vector<std::string>{"a/b.bin", "..", ".", "", outside, "../outside.bin", std::string("x\0y", 3)}) {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_EQ(net::DownloadToFolder(url, folder, name, nullptr, net::DefaultDownloadLimits()), E_INVALIDARG);
    }
    EXPECT_EQ(web.Requests(), std::vector<std::string>{});
    EXPECT_EQ(base::ReadFileText(outside).value_or(""), "outside");
    EXPECT_EQ(base::ReadFileText(dir.File("d/a/b.bin")).value_or(""), "kept");
    EXPECT_EQ(base::ListDir(dir.File("d")).size(), 1u);
    // A plain name is taken.
    EXPECT_EQ(net::DownloadToFolder(url, folder, "b.bin", nullptr, net::DefaultDownloadLimits()), S_OK);
    EXPECT_EQ(base::ReadFileText(dir.File("d/b.bin")).value_or(""), "new");
}

// The start's clean-up of a download folder: a part that a download holds while its body arrives
// stays (and the download ends well); one left by a download that ended, and a link under such a
// name, go (what the link leads to stays); other entries stay.
TEST(Download, OnlyThePartsThatNoDownloadHoldsAreRemoved) {
    testing_support::TempDir dir;
    const std::string body(50000, 'z');
    WebStub web([&](const std::string&) {
        return Reply{{Head200("Content-Length: 50000\r\n"), body.substr(0, 20000), body.substr(20000)}};
    });
    const std::string outside = dir.Write("outside.bin", "outside");
    dir.Write("d/left.bin.part", "left by a killed download");
    dir.Write("d/keep.bin", "kept");
    dir.Write("d/sub.part/inside", "kept");
    ASSERT_EQ(::symlink(outside.c_str(), dir.File("d/link.bin.part").c_str()), 0);
    const base::PrivateFolder folder = base::PrivateFolder::Open(dir.File("d"), {});
    ASSERT_TRUE(folder.IsOpen());
    bool cleaned = false, stood = false;
    net::DownloadLimits limits = net::DefaultDownloadLimits();
    limits.waits = Patient();
    const HRESULT hr = net::DownloadToFolder(
        "http://" + web.Address() + "/f", folder, "f.bin",
        [&](uint64_t, uint64_t) {
            if (!cleaned) {
                cleaned = true;
                net::RemoveAbandonedParts(folder);
                stood = base::FileExists(dir.File("d/f.bin.part"));
            }
            return true;
        },
        limits);
    EXPECT_TRUE(cleaned);
    EXPECT_TRUE(stood) << "the running download's part stays";
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(base::ReadFileText(dir.File("d/f.bin")).value_or(""), body);
    EXPECT_FALSE(base::FileExists(dir.File("d/left.bin.part")));
    struct stat st {};
    EXPECT_NE(::lstat(dir.File("d/link.bin.part").c_str(), &st), 0);
    EXPECT_EQ(base::ReadFileText(outside).value_or(""), "outside");
    EXPECT_EQ(base::ReadFileText(dir.File("d/keep.bin")).value_or(""), "kept");
    EXPECT_EQ(base::ReadFileText(dir.File("d/sub.part/inside")).value_or(""), "kept");
}

TEST(Download, CancelEndsAWaitingDownload) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Reply{{}, true}; });
    std::thread cancel([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        net::CancelAll();
    });
    const HRESULT hr = net::DownloadToFile("http://" + web.Address() + "/f", dir.File("f"), nullptr,
                                           net::Timeouts{60000, 60000, 60000});
    cancel.join();
    net::ResumeAfterCancel();
    EXPECT_EQ(hr, E_ABORT);
    EXPECT_FALSE(base::FileExists(dir.File("f")));
}

}  // namespace
