// The download of one file over HTTP: the bodies a server may send, the faults that must leave no
// file behind, the request target as sent, and the local file's rights.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/net/download.h"
#include "tests/online/update/web_stub.h"
#include "tests/support/test_support.h"

namespace {

using update_tests::Ok;
using update_tests::Reply;
using update_tests::Status;
using update_tests::WebStub;

net::Timeouts Short() { return net::Timeouts{400, 400, 400}; }

std::string Head200(const std::string& headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

TEST(Download, BodiesAndFaultsGiveTheFileOrNothing) {
    const std::string body(70000, 'q');
    struct Case {
        const char* what;
        Reply reply;
        HRESULT result;
        const char* file;  // the file's bytes when one must be there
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
        {"silence", Reply{{}, true}, net::INET_E_DOWNLOAD_FAILURE, nullptr},
        {"silence after part of the body",
         {{Head200("Content-Length: 9\r\n"), "abc"}, true},
         net::INET_E_DOWNLOAD_FAILURE,
         nullptr},
        {"large body in pieces", Ok(body), S_OK, body.c_str()},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebStub web([&](const std::string&) { return c.reply; });
        const std::string path = dir.File("got.bin");
        ::unlink(path.c_str());
        EXPECT_EQ(net::DownloadToFile("http://" + web.Address() + "/update/quill/got.bin", path, nullptr, Short()),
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

TEST(Download, TheTargetIsEncodedAndTheFileIsNeverExecutable) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Ok("new"); });
    // An earlier executable file of that name is replaced by one without execute rights.
    const std::string path = dir.Write("a b.bin", "old");
    ::chmod(path.c_str(), 0755);
    ::umask(0);
    const HRESULT hr =
        net::DownloadToFile("http://" + web.Address() + "/update/q/a b/\xc3\xa9.bin?ram=1%202", path, nullptr, Short());
    ::umask(022);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(web.Targets(), std::vector<std::string>{"/update/q/a%20b/%C3%A9.bin?ram=1%202"});
    const std::string req = web.Requests()[0];
    EXPECT_NE(req.find("\r\nHost: " + web.Address() + "\r\n"), std::string::npos) << req;
    EXPECT_EQ(base::ReadFileText(path).value_or(""), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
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
                  Short()),
              S_OK);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (std::pair<uint64_t, uint64_t>{50000, 50000}));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);

    EXPECT_EQ(net::DownloadToFile(
                  url, dir.File("g"), [](uint64_t, uint64_t) { return false; }, Short()),
              E_ABORT);
    EXPECT_FALSE(base::FileExists(dir.File("g")));
    EXPECT_FALSE(base::FileExists(dir.File("g.part")));
}

TEST(Download, CancelEndsAWaitingDownload) {
    testing_support::TempDir dir;
    WebStub web([](const std::string&) { return Reply{{}, true}; });
    std::thread cancel([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        net::CancelAll();
    });
    const HRESULT hr =
        net::DownloadToFile("http://" + web.Address() + "/f", dir.File("f"), nullptr, net::Timeouts{5000, 5000, 5000});
    cancel.join();
    net::ResumeAfterCancel();
    EXPECT_EQ(hr, E_ABORT);
    EXPECT_FALSE(base::FileExists(dir.File("f")));
}

}  // namespace
