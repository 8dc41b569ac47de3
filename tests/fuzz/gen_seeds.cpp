// Writes the seed corpus of the fuzz targets into <out>/<target>/: stores and files made by the
// real savers (a mac.dct with folders and macros, a keyboard and a mouse profile.dct, profile and
// macro files), hand-made replies of the account server, images made by the
// real PNG encoder and small hand-made BMP, ICO and GIF files, report descriptors of the kinds our
// devices and emulators have, and the INI, XML, scenario and definition files of the source tree;
// the small stores as their records hold them, download replies and the devices' answers by hand.
// Usage: fuzz_seeds <out> <source folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/keytable.h"
#include "core/macro.h"
#include "core/profile.h"
#include "core/stores.h"
#include "pages/keys/profile_files.h"
#include "pages/macros/macro_file.h"
#include "platform/ui/bitmap.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path gOut;

void Put(const std::string& target, const std::string& name, const void* data, size_t size) {
    fs::path dir = gOut / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), (std::streamsize)size);
    if (!out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
}
void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& b) {
    Put(target, name, b.data(), b.size());
}
void Put(const std::string& target, const std::string& name, const std::string& s) {
    Put(target, name, s.data(), s.size());
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of the folder whose name ends in ext, named after its path below the folder.
void CopyAll(const fs::path& folder, const std::string& ext, const std::string& target,
             const std::string& prefix = {}) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ext) continue;
        std::string name = fs::relative(e.path(), folder).string();
        for (char& c : name)
            if (c == '/') c = '_';
        Put(target, name, prefix + Slurp(e.path()));
    }
}

void MacroSeeds() {
    create_macro_root();
    Put("fuzz_macro_store", "empty.dct", macro_store_bytes());
    CMacroNode* games = add_macro_folder(MACRO_ROOT_ID, "Games");
    CMacroNode* inner = games ? add_macro_folder(games->dwID, "Inner") : nullptr;
    if (!inner) std::exit(1);
    std::vector<uint8_t> buf(MACRO_HEAD_SIZE + 12 * 4);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
    new_macro_data("Combo", m);
    m->nItemNum = 3;
    for (DWORD i = 0; i < 3; ++i) macro_items(m)[i] = ST_MACRO_ITEM{(WORD)(0x41 + i), (WORD)(i & 1), 20 * i, 1};
    if (!add_macro_data(inner->dwID, m)) std::exit(1);
    new_macro_data("Empty", m);
    if (!add_macro_data(MACRO_ROOT_ID, m)) std::exit(1);
    Put("fuzz_macro_store", "mac.dct", macro_store_bytes());
    // Folders nested one below the other past the depth the store takes (the last ones and the
    // macro in the deepest are dropped), each a record of its own as the saver writes a folder.
    {
        std::vector<uint8_t> deep;
        ST_MACRO_NODE folder{};
        folder.dwMagic = MACRO_NODE_MAGIC;
        folder.dwType = MACRO_NODE_FOLDER;
        folder.szName[0] = u'd';
        for (DWORD level = 0; level <= (DWORD)MACRO_MAX_DEPTH + 1; ++level) {
            folder.dwID = 0x7000 + level;
            folder.dwParentID = level ? folder.dwID - 1 : MACRO_ROOT_ID;
            const uint8_t* rec = reinterpret_cast<const uint8_t*>(&folder);
            deep.insert(deep.end(), rec, rec + sizeof folder);
        }
        ST_MACRO_NODE leaf = folder;
        new_macro_data("Deep", m);
        m->nItemNum = 1;
        macro_items(m)[0] = ST_MACRO_ITEM{0x41, 0, 10, 1};
        leaf.dwID = m->dwID;
        leaf.dwParentID = folder.dwID;
        leaf.dwType = MACRO_NODE_MACRO;
        leaf.dwData = 1;
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(&leaf);
        deep.insert(deep.end(), rec, rec + sizeof leaf);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(m);
        deep.insert(deep.end(), data, data + macro_data_size(m));
        Put("fuzz_macro_store", "past-the-depth.dct", deep);
    }
    // Macro files: one of three events (plain: its length is not a multiple of 8) and one of four
    // (enciphered).
    new_macro_data("Three", m);
    m->nItemNum = 3;
    for (DWORD i = 0; i < 3; ++i) macro_items(m)[i] = ST_MACRO_ITEM{(WORD)(0x31 + i), (WORD)(i & 1), 15 * i, 1};
    ST_MACRO* three = add_macro_data(MACRO_ROOT_ID, m);
    new_macro_data("Four", m);
    m->nItemNum = 4;
    for (DWORD i = 0; i < 4; ++i) macro_items(m)[i] = ST_MACRO_ITEM{(WORD)(0x41 + i), (WORD)(i & 1), 20 * i, 1};
    ST_MACRO* four = add_macro_data(MACRO_ROOT_ID, m);
    if (!three || !four) std::exit(1);
    Put("fuzz_macro_file", "three-events-plain.mcr", macro_file_bytes(three));
    Put("fuzz_macro_file", "four-events-enciphered.mcr", macro_file_bytes(four));
    // A profile file whose keys name both macros and one that is gone.
    ST_DEV kb;
    fuzz::SampleKeyboard(kb);
    ST_PROFILE p;
    make_profile(&p, "Macros", &kb);
    Put("fuzz_profile_file", "no-macros.kvx", profile_file_bytes(p));
    for (int k : {3, 7, 9}) {
        p.key[0][k].dwFunID = FUN_CLASS_MACRO << 24;
        p.key[0][k].dwMacroID = k == 9 ? 0x12345 : (k == 3 ? three : four)->dwID;
    }
    Put("fuzz_profile_file", "two-macros.kvx", profile_file_bytes(p));
    Put("fuzz_profile_import", "two-macros.kvx", profile_file_bytes(p));
    // A key on another layer naming the first macro too, and one naming the second's id while
    // the first macro comes again under that id: each key is renumbered once.
    p.key[2][5] = p.key[0][3];
    {
        std::vector<uint8_t> b = profile_file_bytes(p);
        const uint8_t* again = reinterpret_cast<const uint8_t*>(three);
        std::vector<uint8_t> copy(again, again + macro_data_size(three));
        ST_MACRO head;
        std::memcpy(&head, copy.data(), MACRO_HEAD_SIZE);
        head.dwID = four->dwID;
        std::memcpy(copy.data(), &head, MACRO_HEAD_SIZE);
        b.insert(b.end(), copy.begin(), copy.end());
        Put("fuzz_profile_import", "a-macro-twice.kvx", b);
    }
    free_macro_tree();
}

void ProfileSeeds() {
    ST_DEV kb, ms;
    fuzz::SampleKeyboard(kb);
    fuzz::SampleMouse(ms);
    for (auto [dev, name] : {std::pair{&kb, "keyboard.dct"}, std::pair{&ms, "mouse.dct"}}) {
        CProList list;
        ST_PROFILE p;
        for (const char* pname : {"Profile 1", "Game"}) {
            make_profile(&p, pname, dev);
            if (!add_profile(&p, &list)) std::exit(1);
        }
        list.pCurPro = first_profile(&list);
        fs::path path = gOut / "fuzz_profile_store" / name;
        fs::create_directories(path.parent_path());
        if (!save_profiles(path.string(), &list)) std::exit(1);
    }
}

void ImageSeeds() {
    ui::Bitmap bmp(3, 2, 0xFF102030);
    bmp.SetPixel(1, 1, 0x80FF0000);
    std::vector<uint8_t> png = ui::EncodePng(bmp);
    Put("fuzz_image", "small.png", png);
    // The same picture with bytes after its end, more than the file of a 3 x 2 picture may hold
    // when read with those sides as the bound (4 bytes a pixel and 4 KiB): refused then. Longer
    // than 4 KiB, it also lets the fuzzer's inputs grow past that bound.
    std::vector<uint8_t> tail = png;
    tail.resize(4 * 3 * 2 + 4096 + 64, 0);
    Put("fuzz_image", "small-with-a-long-tail.png", tail);
    // ICO: one entry holding the PNG.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 32, 0};
    uint32_t len = (uint32_t)png.size(), off = 22;
    for (int i = 0; i < 4; ++i) ico.push_back((uint8_t)(len >> (8 * i)));
    for (int i = 0; i < 4; ++i) ico.push_back((uint8_t)(off >> (8 * i)));
    ico.insert(ico.end(), png.begin(), png.end());
    Put("fuzz_image", "small.ico", ico);
    // BMP: 2 x 2, 24 bits, rows padded to 4 bytes.
    std::vector<uint8_t> b;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    };
    b = {'B', 'M'};
    le(70, 4), le(0, 4), le(54, 4);                      // file header
    le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(24, 2);  // info header: size, w, h, planes, bits
    le(0, 4), le(16, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
    for (uint32_t px : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}) {
        le(px, 3);
        if ((b.size() - 54) % 8 == 6) le(0, 2);
    }
    Put("fuzz_image", "small.bmp", b);
    // GIF: 1 x 1, two frames with delays.
    const uint8_t gif[] = {'G', 'I', 'F',  '8',  '9', 'a',  1,  0, 1,    0,    0x80, 0,    0,  255, 255, 255, 0,
                           0,   0,   0x21, 0xF9, 4,   0,    10, 0, 0,    0,    0x2C, 0,    0,  0,   0,   1,   0,
                           1,   0,   0,    2,    2,   0x44, 1,  0, 0x21, 0xF9, 4,    0,    20, 0,   0,   0,   0x2C,
                           0,   0,   0,    0,    1,   0,    1,  0, 0,    2,    2,    0x4C, 1,  0,   0x3B};
    Put("fuzz_image", "two-frames.gif", gif, sizeof gif);
}

void DescriptorSeeds() {
    // Boot keyboard.
    const uint8_t keyboard[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                                0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                                0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                                0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                                0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
    Put("fuzz_report_descriptor", "boot-keyboard.bin", keyboard, sizeof keyboard);
    // Vendor page with numbered input and feature reports in two collections.
    const uint8_t vendor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                              0x08, 0x95, 0x3F, 0x09, 0x02, 0x81, 0x02, 0x85, 0x05, 0x96, 0x08, 0x02, 0x09, 0x03, 0xB1,
                              0x02, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x19, 0x00, 0x2A, 0x3C, 0x02,
                              0x15, 0x00, 0x26, 0x3C, 0x02, 0x95, 0x01, 0x75, 0x10, 0x81, 0x00, 0xC0};
    Put("fuzz_report_descriptor", "vendor-consumer.bin", vendor, sizeof vendor);
    // Mouse with a usage before its page, push and pop, nested physical collection.
    const uint8_t mouse[] = {0x09, 0x02, 0x05, 0x01, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xA4, 0x05, 0x09,
                             0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81,
                             0x02, 0xB4, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16,
                             0x01, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
    Put("fuzz_report_descriptor", "mouse.bin", mouse, sizeof mouse);
    // The routing target: a length byte and the descriptor, then reads, each after its length.
    const auto route = [](const uint8_t* desc, size_t n, const std::vector<std::vector<uint8_t>>& reads) {
        std::vector<uint8_t> b = {(uint8_t)n};
        b.insert(b.end(), desc, desc + n);
        for (const std::vector<uint8_t>& r : reads) {
            b.push_back((uint8_t)r.size());
            b.insert(b.end(), r.begin(), r.end());
        }
        return b;
    };
    std::vector<uint8_t> vendorIn(64, 0x11);
    vendorIn[0] = 0x04;
    Put("fuzz_hidraw_route", "vendor-consumer.bin",
        route(vendor, sizeof vendor, {vendorIn, {0x03, 0xE9, 0x00}, {0x05, 1, 2}, {0x09}, {}}));
    Put("fuzz_hidraw_route", "boot-keyboard.bin",
        route(keyboard, sizeof keyboard, {{0x02, 0, 0x04, 0, 0, 0, 0, 0}, {0x01}}));
    Put("fuzz_hidraw_route", "mouse.bin", route(mouse, sizeof mouse, {{0x01, 0x10, 0x00, 0xF0, 0xFF}}));
}

void TextSeeds(const fs::path& src) {
    Put("fuzz_ini", "Cfg.ini", Slurp(src / "data" / "Cfg.ini"));
    Put("fuzz_ini", "cr-only.ini", std::string("[A]\rK=1\r[B]\rx = \"quoted\" \rn=0x1F\r"));
    Put("fuzz_ini", "crlf.ini", std::string("; comment\r\n[Sec]\r\nKey=Value\r\nnokey\r\nInt= -12zz\r\n"));
    const char16_t wide[] = u"\xFEFF[W]\nName=\x00e9t\x00e9\n";
    std::string w;
    for (char16_t c : std::u16string(wide)) w += (char)(c & 0xFF), w += (char)(c >> 8);
    Put("fuzz_ini", "utf16le.ini", w);
    CopyAll(src / "sim" / "scenarios", ".ini", "fuzz_scenario");
    Put("fuzz_scenario", "faults.ini",
        std::string("[K]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0002\nVersion=0x0100\nProtocol=26\nScreen=1\n"
                    "Code=0x11,0x22,0x33,0x44,0x55,0x66\nPower=80,0x01\nDropAnswer=3\nDelayAnswer=2\nDelayMs=9000\n"
                    "RejectPages=1\nWrongPacketAt=2\nUnplugAtPacket=5\nLateAnswers=2:9000,4:3000\nGifMismatch=1\n"
                    "[Bad]\nFamily=none\n"));
    CopyAll(src / "data" / "text", ".xml", "fuzz_xml");
    Put("fuzz_cfg_ini", "Cfg.ini", Slurp(src / "data" / "Cfg.ini"));
    Put("fuzz_cfg_ini", "languages.ini",
        std::string("[OPT]\nappdir=Quill\nTitle=T\nLang1=English,en\nLang2=,de\nLang3=Fran\xc3\xa7"
                    "ais,\nLang4=x,y\n"
                    "FontSize=9,10,300\nclrMasking=128,1,2,3\nptNavi=1,2\nrcKeyList=1,2,3\nMcrKey=00112233\n"));
    Put("fuzz_cfg_ini", "no-appdir.ini", std::string("[OPT]\nDebug=2\nLang1=nocomma\nLang2=B,b\n"));
    CopyAll(src / "data" / "text", ".xml", "fuzz_ui_texts");
    Put("fuzz_ui_texts", "nested.xml",
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><config><tc_ok>OK</tc_ok><tc_fn2></tc_fn2>"
            "<tc_msg57/><inner><tc_cancel>C</tc_cancel><tc_ok>again</tc_ok></inner><tc_x y=\"1\">x</tc_x>"
            "<tc_tip=a>tip</tc_tip=a><TC_OK>upper</TC_OK></config><config><tc_yes>late</tc_yes></config></root>"));
    Put("fuzz_proc_locks", "holders.txt",
        std::string(
            "fd:01:99\n1: FLOCK  ADVISORY  WRITE 4242 fd:01:99 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 77 fd:01:99 0 EOF\n"
            "2: POSIX  ADVISORY  READ 12 fd:01:99 0 EOF\n3: FLOCK  ADVISORY  WRITE 5 fd:01:98 0 EOF\n"
            "4: OFDLCK ADVISORY  READ -1 00:06:1 0 EOF\n5: FLOCK  ADVISORY  WRITE 6 fd:01:99 0 EOF"));
    Put("fuzz_xml", "small.xml",
        std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- c --><root a=\"1\" b='&amp;&#65;&#x42;'>"
                    "<item name=\"x\">text<![CDATA[<raw>]]></item><empty/><bad></root>"));
    Put("fuzz_update_cfg", "full.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n"
                    "  <drv version=\"0x106\" file=\"linux/quill-setup.bin\"/>\n"
                    "  <dev uid=\"AB12,CD34\" version=\"0x0106\" file=\"fw/birch.bin\"/>\n"
                    "  <dev uid=\"MODEL-AB12-CD34-EF56\" version=\"107\" file=\"fw/long.bin\"/>\n"
                    "  <dev uid=\"\" version=\"1\" file=\"end.bin\"/>\n"
                    "  <dev uid=\"ZZ99\" version=\"1.06\" file=\"../x\"/>\n</update>\n"));
    Put("fuzz_update_cfg", "utf16.xml", std::string("\xff\xfe<\0u\0>\0<\0d\0r\0v\0/\0>\0<\0/\0u\0>\0", 24));
    Put("fuzz_update_cfg", "nodrv.xml", std::string("<u><dev uid='A' version='zz' file='a b\xc3\xa9.bin'/><drv/></u>"));
    CopyAll(src / "data" / "Dev" / "kb", ".xml", "fuzz_led_xml");
    // The lighting files, after the byte that picks their reader.
    CopyAll(src / "data" / "Cartoon", ".txt", "fuzz_light_units", std::string(1, '\0'));
    for (const auto& e : fs::directory_iterator(src / "data" / "Cartoon" / "0")) {
        Put("fuzz_light_units", "colour-" + e.path().filename().string(), std::string(1, '\1') + Slurp(e.path()));
        Put("fuzz_light_units", "blend-" + e.path().filename().string(), std::string(1, '\x81') + Slurp(e.path()));
    }
    Put("fuzz_light_units", "colour-units.txt",
        std::string("\x81; units with colours, the middle one blended\nA,B,C:255,0,0\nD, e ,F\nG,H,Nope:0,0,255\n"));
    const fs::path et = src / "data" / "ET" / "1";
    Put("fuzz_light_units", "stream_h.txt", std::string(1, '\2') + Slurp(et / "stream_h.txt"));
    Put("fuzz_light_units", "flower.txt", std::string(1, '\3') + Slurp(et / "flower.txt"));
    Put("fuzz_light_units", "audiobar.txt", std::string(1, '\4') + Slurp(et / "audiobar.txt"));
    Put("fuzz_light_units", "happy.txt", std::string(1, '\4') + Slurp(et / "happy.txt"));
    // Replies of the account server: lists, a download record, key=value fields at their limits.
    Put("fuzz_online_lists", "profiles.txt",
        std::string("name=Game;device=Fir 104C;md5=0123456789abcdef0123456789abcdef;time=2026-01-02||"
                    "NAME = Work ; Device=Elm;TIME=x||||"));
    Put("fuzz_online_lists", "shares.txt",
        std::string("2||||username=ann;name=Combo;text=two keys;software=quill;uuid=6F9619FF-8B86-D011-B42D-"
                    "00C04FC964FF;md5=00ff;time=2026;download=12|username=bob;name=\xe5\xae\x8f;=novalue;"
                    "text=" +
                    std::string(300, 'x') + "|"));
    Put("fuzz_online_lists", "record.txt", std::string("a2998bfa0100000041004200||||"));
    Put("fuzz_online_lists", "odd-hex.txt", std::string("a2998bfa0g||||||||"));
    // Replies of the web client: with a length, chunked, cut short, another status.
    const auto reply = [](char exchange, const std::string& text) { return std::string(1, exchange) + text; };
    Put("fuzz_http_reply", "length.txt",
        reply(0, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nname=a;x=b||"));
    Put("fuzz_http_reply", "chunked.txt",
        reply(0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n success\r\n0\r\n\r\n"));
    Put("fuzz_http_reply", "post-short.txt",
        reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'y')));
    Put("fuzz_http_reply", "post-needle.txt", reply(2, "HTTP/1.1 200 OK\r\ncontent-length: 15\r\n\r\nsubmit Success!"));
    Put("fuzz_http_reply", "not-found.txt", reply(0, "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n"));
    Put("fuzz_http_reply", "no-blank-line.txt", reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"));
    CopyAll(src / "data" / "Dev" / "kb", ".ini", "fuzz_devdefs", std::string(1, '\0'));
    CopyAll(src / "data" / "Dev" / "ms", ".ini", "fuzz_devdefs", std::string(1, '\1'));
}

// File-set journals (the first byte places them, see fuzz_file_set.cpp): the frame set's own,
// committed and prepared, and the kinds that must be left alone.
void FileSetSeeds() {
    auto head = [](char place) { return std::string(1, place) + "quill file set\n"; };
    Put("fuzz_file_set", "frames-committed.txt",
        head(0) + "committed\nw screen_img0.png\nw screen_img2.png\nw screen_img4.png\nd screen_img1.png\n");
    Put("fuzz_file_set", "frames-prepared.txt", head(0) + "prepared\nw screen_img0.png\nw screen_img2.png\n");
    Put("fuzz_file_set", "frames-links.txt", head(0) + "committed\nd screen_img3.png\nd screen_img5.png\n");
    Put("fuzz_file_set", "frames-in-data.txt", head(1) + "committed\nw screen_img0.png\nd screen_img1.png\n");
    Put("fuzz_file_set", "frames-naming-store.txt", head(0) + "committed\nw screen_img0.png\nd profile.dct\n");
    Put("fuzz_file_set", "frames-outside.txt", head(0) + "committed\nd ../mac.dct\n");
    Put("fuzz_file_set", "stores.txt", head(2) + "committed\nd mac.dct\nd gSetting.dct\nd Register.dct\n");
    Put("fuzz_file_set", "profile.txt", head(3) + "prepared\nw profile.dct\n");
}

// The small stores as their savers' records hold them, after the byte that picks the store.
void StoreSeeds() {
    ST_GSETTING s{};
    default_gsetting(&s);
    s.bCloseToTray = 1;
    s.clrCustom[3] = RGB(1, 2, 3);
    const std::string settings(reinterpret_cast<const char*>(&s), sizeof s);
    Put("fuzz_stores", "gsetting.dct", std::string(1, '\0') + settings);
    Put("fuzz_stores", "gsetting-50-bytes.dct", std::string(1, '\0') + settings.substr(0, 50));
    ST_REGISTER r{};
    r.bLogon = 1;
    std::strcpy(r.szUser, "alice");
    std::strcpy(r.szPsd, "0123456789abcdef0123456789abcdef");
    r.bAutoLogon = 1;
    const std::string account(reinterpret_cast<const char*>(&r), sizeof r);
    Put("fuzz_stores", "register.dct", std::string(1, '\1') + account);
    Put("fuzz_stores", "register-7-bytes.dct", std::string(1, '\1') + account.substr(0, 7));
    // gif_delay.gcc: as the page writes it (4 bytes), shorter, longer, below and above the range.
    for (auto [name, v, n] : {std::tuple{"delay-100.gcc", 100, 4}, std::tuple{"delay-2-bytes.gcc", 0x1234, 2},
                              std::tuple{"delay-10.gcc", 10, 4}, std::tuple{"delay-huge.gcc", 0x7FFFFFF0, 8}}) {
        std::string b(8, '\0');
        std::memcpy(b.data(), &v, 4);
        Put("fuzz_gif_delay", name, b.substr(0, (size_t)n));
    }
    // NotKept.txt: as an exit writes it, the room a start takes, a last line cut off.
    Put("fuzz_exit_record", "record.txt",
        std::string("store /home/u/.local/share/Quill/mac.dct\ndevice Elm 104R\nstore /d/gSetting.dct\n"));
    Put("fuzz_exit_record", "room.txt", std::string(4096, '\n'));
    Put("fuzz_exit_record", "cut.txt", std::string("device Elm 104R\ndevice Alder"));
}

// Replies of a download server after the byte that picks the bound (bits 0-1), the stop (bit 2) and
// the private folder (bit 3).
void DownloadSeeds() {
    const auto reply = [](char flags, const std::string& text) { return std::string(1, flags) + text; };
    Put("fuzz_download", "length.txt",
        reply(0, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\n0123456789"));
    Put("fuzz_download", "chunked.txt",
        reply(0,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4;x=y\r\nfirm\r\n6\r\nware!!\r\n0\r\n"
              "Trailer: 1\r\n\r\n"));
    Put("fuzz_download", "until-close.txt", reply(2, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + std::string(300, 'z')));
    Put("fuzz_download", "over-the-bound.txt",
        reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b')));
    Put("fuzz_download", "chunk-over-the-bound.txt",
        reply(1, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n"));
    Put("fuzz_download", "not-found.txt", reply(0, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"));
    Put("fuzz_download", "cut-short.txt", reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this"));
    Put("fuzz_download", "stopped.txt", reply(4, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
    Put("fuzz_download", "into-the-folder.txt", reply(8, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
    Put("fuzz_download", "cut-short-in-the-folder.txt",
        reply(8, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this"));
}

// The online downloads: a byte choosing the reader, then an update URL or the server's reply body.
std::string HexText(const void* data, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(data)[i]);
        out += two;
    }
    return out;
}

void OnlineDownloadSeeds() {
    const auto seed = [](char pick, const std::string& text) { return std::string(1, pick) + text; };
    Put("fuzz_online_downloads", "update-url.txt", seed(0, "http://127.0.0.1/update/quill/quill-1.01.deb"));
    Put("fuzz_online_downloads", "update-url-odd.txt", seed(0, "http://h/u/..%2f.. a b/.x.-_" + std::string(80, 'n')));
    ST_DEV kb;
    fuzz::SampleKeyboard(kb);
    ST_PROFILE p;
    make_profile(&p, "Game", &kb);
    Put("fuzz_online_downloads", "profile.txt", seed(1, HexText(&p, sizeof p) + "||||"));
    Put("fuzz_online_downloads", "profile-refused.txt", seed(2, "error: no such profile"));
    Put("fuzz_online_downloads", "profile-wrong-digest.txt", seed(2, HexText(&p, sizeof p) + "||||"));
    std::vector<uint8_t> buf(MACRO_HEAD_SIZE + 12 * 3, 0);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
    new_macro_data("Shared", m);
    m->nItemNum = 2;
    for (DWORD i = 0; i < 2; ++i) macro_items(m)[i] = ST_MACRO_ITEM{(WORD)(0x41 + i), (WORD)(i & 1), 20 * i, 1};
    Put("fuzz_online_downloads", "macro.txt", seed(3, HexText(m, buf.size()) + "||||"));
    Put("fuzz_online_downloads", "macro-wrong-digest.txt", seed((char)128, HexText(m, buf.size()) + "||||"));
    m->nItemNum = 900;
    Put("fuzz_online_downloads", "macro-too-many-events.txt", seed(4, HexText(m, buf.size()) + "||||"));
}

// The automation channel's framing: op bytes (client in the high half, what to do in the low two
// bits, see fuzz_automation_channel.cpp): lines of each kind, sends cut into pieces, blanks past
// the bound on an unfinished line behind a `later`, and a `quit`.
void AutomationChannelSeeds() {
    using B = std::vector<uint8_t>;
    // A line: a kind byte (its value mod 5: echo, later, an unknown word, blanks, quit; 0x10 ends
    // it with CR LF, 0x20 puts a tab after the word, 0xc0 counts blanks before it), then the length
    // less one of its word and the word's letters.
    Put("fuzz_automation_channel", "lines.bin",
        B{0x00, 0x00, 1,    'h', 'i', 0x00, 0x33, 0,    'a',  0x01, 0x02, 2,   'z', 'z', 'z',  0x00, 0x44,
          0,    'q',  0x02, 3,   0,   4,    9,    0x10, 0x50, 3,    'a',  'b', 'c', 'd', 0x12, 0});
    // Blanks without a line end (op 3: steps of 64 KiB less one) behind a `later` and a line.
    Put("fuzz_automation_channel", "past-the-bound.bin", B{0x00, 0x01, 2, 'w', 'a', 'y', 0x00, 0x00, 0, 'x', 0x03, 19});
    Put("fuzz_automation_channel", "within-the-bound.bin", B{0x00, 0x01, 0, 'w', 0x03, 14, 0x00, 0x00, 0, 'y'});
    // The third client quits after a line, sent in two pieces; the second one goes on.
    Put("fuzz_automation_channel", "quit.bin",
        B{0x20, 0x00, 0, 'q', 0x20, 0x04, 0, 'x', 0x22, 1, 5, 0x10, 0x00, 0, 'o'});
}

// Automation command lines, a few to an input, as a test's client sends them.
void AutomationSeeds() {
    Put("fuzz_automation", "look.txt", std::string("windows\nsettings\nlayout Quill\ntexts Quill\nbox\napplies\n"));
    Put("fuzz_automation", "pointer.txt",
        std::string("move Quill 200 40\nclick Quill 120 60\ndblclick Quill 300 300\nrclick Quill 10 10\n"
                    "wheel Quill 400 400 -2\ndrag Quill 100 100 140 120\nbutton Quill 50 50 x1\n"));
    Put("fuzz_automation", "keys.txt", std::string("key 0x41\nkeydown 16\nkeyup 16\ntext h\xc3\xa9llo\nkey 27\n"));
    Put("fuzz_automation", "devices.txt",
        std::string("sim list\ndevice Alder 104\nsim stats Alder 104\nlighting\napply 0x02\n"
                    "sim sysvalues Alder 104\ndevice Gale M25\nsim unplug Gale M25\nsim plug x.ini\n"));
    Put("fuzz_automation", "windows.txt",
        std::string("wait Quill 10\nwait nothing 5\nsnapshot Quill x.png\nfiledialog cancel\nfiledialog /x.kvx\n"
                    "click #1 5 5\ntexts #99\nquit\n"));
}

// Answers of the sample devices: family, operation, argument, then one record per request,
// [n][n bytes] (a get's answer after the report id, or a write's input reports).
void DeviceSeeds() {
    struct Seed {
        std::string name;
        BYTE family, op, arg;
        std::vector<std::vector<BYTE>> records;
    };
    std::vector<BYTE> code(8, 0);
    code.insert(code.end(), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    std::vector<BYTE> power(8, 0);
    power.insert(power.end(), {80, 0x10});
    std::vector<BYTE> led(8 + 128, 0);
    led[8 + 126] = 0x5A, led[8 + 127] = 0xA5;
    std::vector<BYTE> marked(7 + 128, 0);
    marked[7 + 126] = 0x5A, marked[7 + 127] = 0xA5;
    std::vector<BYTE> general(255, 0);
    general[1] = 0x44;
    for (size_t i = 7; i < general.size(); ++i) general[i] = (BYTE)(i * 3);
    // Moss framing: id, command, packages, index, sub << 4 | count, data, sum.
    const auto moss = [](BYTE id, BYTE cmd, BYTE packages, BYTE index, std::vector<BYTE> bytes) {
        std::vector<BYTE> r(20, 0);
        r[0] = id, r[1] = cmd, r[2] = packages, r[3] = index, r[4] = (BYTE)bytes.size();
        std::copy(bytes.begin(), bytes.end(), r.begin() + 5);
        unsigned sum = 0;
        for (int i = 0; i < 19; ++i) sum += r[i];
        r[19] = (BYTE)sum;
        return r;
    };
    const auto two = [](std::vector<BYTE> a, const std::vector<BYTE>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Seed> seeds = {
        {"tarn-kb-code", 0, 14, 0, {{}, code}},
        {"tarn-kb-power", 0, 5, 0, {{}, power}},
        {"tarn-kb-led-mode", 0, 9, 1, {{}, led, {}}},
        {"tarn-kb-matrix", 0, 0, 16, {{}, std::vector<BYTE>(200, 7)}},
        {"tarn-kb-screen-gif-param", 1, 12, 5, {{0x09, 0x0A, 6, 1, 0, 0, 0, 0}}},
        {"tarn-kb-screen-page", 1, 13, 0, {{0x09, 0x0A, 6, 1, 0}, {0x09, 0x0A, 6, 1, 1}, {0x09, 0x0A, 6, 1, 2}}},
        {"fenn-code", 2, 14, 0, {{}, {1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}},
        {"fenn-profile", 2, 15, 0, {{}, two({0x83, 0, 0, 0, 0, 0, 0}, std::vector<BYTE>(120, 3))}},
        {"fenn-matrix", 2, 16, 0, {{}, std::vector<BYTE>(255, 0x21)}},
        {"moss-matrix",
         3,
         0,
         1,
         {two(moss(0x13, 0x41, 2, 0, std::vector<BYTE>(14, 1)), moss(0x13, 0x41, 2, 1, {2, 3}))}},
        {"moss-online-raw", 3, 7, 0x80, {moss(0x13, 0x07, 1, 0, {1})}},
        {"moss-notice-then-power",
         3,
         5,
         0,
         {two(moss(0x13, 0x0A, 1, 0, {0, 0, 0, 2, 1}), moss(0x13, 0x4A, 1, 0, {90, 0}))}},
        {"moss-led-write", 3, 10, 1, {moss(0x13, 0x04, 2, 0, {}), moss(0x13, 0x04, 2, 1, {})}},
        {"tarn-ms-code", 4, 14, 0, {{}, code}},
        {"tarn-ms-notices", 4, 2, 4, {{0x09, 0x0A, 2, 1, 0, 0, 0, 0, 0x09, 0x0A, 5, 70}, std::vector<BYTE>(100, 0)}},
        {"combo-matrix", 5, 0, 0, {moss(0x15, 0x41, 1, 0, std::vector<BYTE>(14, 9))}},
        {"combo-online", 5, 7, 0, {two(moss(0x15, 0x0A, 1, 0, {0, 0, 0, 0, 1}), moss(0x15, 0x07, 1, 0, {1}))}},
        // The mouse's general block read back (one 512-byte package, its command echoed), filled
        // from the profile and written again; without the reader thread (argument bit 7).
        {"tarn-ms-apply-general", 4, 11, 0x86, {{}, general, {}, {}, {}, {}}},
        {"dune-cable-led-mode", 6, 9, 1, {{}, led, {}}},
        // The lighting block read back with its mark (bytes 126 and 127 of the block, after the
        // seven bytes of the answer's head), filled and written again.
        {"dune-cable-apply-lighting", 6, 11, 0x02, {{}, marked, {}, {}, {}, {}}},
        {"dune-receiver-matrix",
         7,
         0,
         1,
         {two(moss(0x13, 0x41, 2, 0, std::vector<BYTE>(14, 1)), moss(0x13, 0x41, 2, 1, {2, 3}))}},
        {"dune-receiver-online", 7, 7, 0x80, {moss(0x13, 0x07, 1, 0, {1})}},
    };
    for (const Seed& s : seeds) {
        std::vector<BYTE> b = {s.family, s.op, s.arg};
        for (const std::vector<BYTE>& r : s.records) {
            b.push_back((BYTE)std::min<size_t>(r.size(), 255));
            b.insert(b.end(), r.begin(), r.begin() + (long)std::min<size_t>(r.size(), 255));
        }
        Put("fuzz_device_answers", s.name, b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <out> <source folder>\n");
        return 2;
    }
    gOut = argv[1];
    MacroSeeds();
    ProfileSeeds();
    ImageSeeds();
    DescriptorSeeds();
    TextSeeds(argv[2]);
    FileSetSeeds();
    StoreSeeds();
    DownloadSeeds();
    OnlineDownloadSeeds();
    AutomationSeeds();
    AutomationChannelSeeds();
    DeviceSeeds();
    return 0;
}
