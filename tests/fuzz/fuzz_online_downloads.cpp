// Fuzz target: what a download from the server makes of its input. The first byte picks the reader:
// the update's server-named file made a local name (url_file_name, plain_download_name), or a
// profile or shared-macro download answered over a real connection by a loopback peer with the
// input after that byte (download_profile, download_shared_macro: the separator, the hexadecimal
// record, its size, magic, event count and digest). A local name must be a plain entry of the
// download folder; a record taken must be whole, within its buffer and match the digest it was
// checked against. The profile's list gives its record's digest (first byte 1 mod 5) or a wrong
// one (2); the shared macro's gives a first part of its events' digest (3), wrong from 128 on, or
// none (4).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/stores.h"
#include "online/http_client.h"
#include "online/http_text.h"
#include "online/profiles.h"
#include "online/share.h"
#include "shell/preferences_dlg.h"
#include "tests/fuzz/loopback_peer.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void PointTheServerAtThePeer() {
    static const bool done = [] {
        int port = 0;
        fuzz::LoopbackListener(&port);
        gVar.szServerAddr = "127.0.0.1:" + std::to_string(port);
        std::strcpy(gRegister.szUser, "fuzz");
        return true;
    }();
    (void)done;
}

std::string Reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The MD5 of what the body's hexadecimal text before its last separator reads to, as text: the
// digest a list would give for it, so that the checks after the digest are reached too.
std::string DigestOfBody(const std::string& body, size_t limit) {
    std::string hex = body;
    const size_t sep = hex.rfind("||||");
    if (sep != std::string::npos) hex.resize(sep);
    std::vector<BYTE> bytes(limit);
    const int32_t n = text_to_data(hex.c_str(), bytes.data(), (int32_t)bytes.size());
    BYTE digest[16];
    md5_buffer(digest, bytes.data(), n);
    char text[33];
    data_to_text(16, text, sizeof text, digest);
    return text;
}

void CheckLocalName(const std::string& url) {
    std::string name = "kept";
    url_file_name(url, name);
    if (url.find('/') == std::string::npos) Need(name == "kept");
    Need(name.find('/') == std::string::npos);
    const std::string plain = plain_download_name(name);
    if (plain.empty()) return;
    Need(plain != "." && plain != ".." && plain[0] != '.' && plain.size() <= UPDATE_NAME_MAX);
    for (char c : plain)
        Need((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_');
    Need(plain_download_name(plain) == plain);
}

void CheckProfile(const std::string& body, bool listedDigest) {
    ST_PROFROW row{};
    ansi_to_wide("fuzz", row.name, 45);
    const std::string md5 = listedDigest ? DigestOfBody(body, 65536) : std::string(32, '0');
    ansi_to_wide(md5.c_str(), row.md5, 40);
    std::thread peer(fuzz::AnswerOnce, Reply(body));
    ST_PROFILE record;
    std::memset(&record, 0xA5, sizeof record);
    const DownloadResult result = download_profile(row, record);
    peer.join();
    if (result != DownloadResult::Ok) return;
    Need(record.dwCfgNumber == CFG_NUMBER && listedDigest);
    Need(body.size() >= 2 * sizeof(ST_PROFILE) + 4 && body.compare(body.size() - 4, 4, "||||") == 0);
}

void CheckMacro(const std::string& body, bool listedDigest, bool wrongDigest) {
    std::string md5;
    if (listedDigest) {
        // The events' digest of what the record says it holds, when it says so within the buffer.
        std::string hex = body;
        const size_t sep = hex.rfind("||||");
        if (sep != std::string::npos) hex.resize(sep);
        std::vector<BYTE> bytes(SHARE_RECORD_MAX, 0);
        const int32_t n = text_to_data(hex.c_str(), bytes.data(), SHARE_RECORD_MAX);
        DWORD items = 0;
        std::memcpy(&items, bytes.data() + 88, 4);
        if (n >= (int32_t)MACRO_HEAD_SIZE && items <= (SHARE_RECORD_MAX - MACRO_HEAD_SIZE) / 12)
            md5 = macro_events_md5(*reinterpret_cast<const ST_MACRO*>(bytes.data())).substr(0, 1 + body.size() % 32);
        // A list that gives another digest than the record's own.
        if (wrongDigest && !md5.empty()) md5[0] = md5[0] == '0' ? '1' : '0';
    }
    std::thread peer(fuzz::AnswerOnce, Reply(body));
    std::string box = "unset";
    auto record = download_shared_macro("6F1C2A3B-0001", md5, &box);
    peer.join();
    if (!record) {
        Need(box.empty() || box == "parsing err: 112" || box == "macro download err");
        return;
    }
    Need(box.empty() && (md5.empty() || !wrongDigest));
    const auto* m = reinterpret_cast<const ST_MACRO*>(record.get());
    Need(m->dwMagic == MACRO_MAGIC && m->szName[MACRO_NAME_UNITS - 1] == 0);
    const size_t size = MACRO_HEAD_SIZE + 12 * (size_t)m->nItemNum;
    Need(size <= (size_t)SHARE_RECORD_MAX);
    static const ST_MACRO_ITEM zero{};
    Need(std::memcmp(&m->item[m->nItemNum], &zero, sizeof zero) == 0);
    if (!md5.empty()) Need(macro_events_md5(*m).compare(0, md5.size(), md5) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // A zero byte ends every text these readers take.
    const std::string body = rest.substr(0, rest.find('\0'));
    switch (data[0] % 5) {
        case 0:
            CheckLocalName(rest);
            break;
        case 1:
        case 2:
            PointTheServerAtThePeer();
            CheckProfile(body, data[0] % 5 == 1);
            break;
        default:
            PointTheServerAtThePeer();
            CheckMacro(body, data[0] % 5 == 3, data[0] >= 128);
            break;
    }
    return 0;
}
