// UI texts: the look-up, the loaded table with its fallbacks, languages and lang.ini, the
// published table, and the program's own text files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

namespace {

// Every loaded key with the text "<tag>:<key>", leaving out the keys in `skip`.
std::string TextFile(const std::string& tag, const std::set<std::string>& skip = {}) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t><config>\n";
    for (const std::string& k : ui_text_keys())
        if (!skip.count(k)) s += "<" + k + ">" + tag + ":" + k + "</" + k + ">\n";
    return s + "</config></t>\n";
}

// A program folder and a data folder in a temporary folder, with languages set in gVar.
class UiTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedApp_ = szAppDir;
        savedData_ = szDataDir;
        savedVar_ = gVar;
        szAppDir = dir_.path() + "/app/";
        szDataDir = dir_.path() + "/user/";
        base::MakeDirs(szAppDir);
        base::MakeDirs(szDataDir);
        for (ST_LANGENTRY& e : gVar.Lang) e = ST_LANGENTRY{};
        gVar.nLangIndex = 0;
        set_ui_text_refresh({});
    }
    void TearDown() override {
        set_ui_text_refresh({});
        szAppDir = savedApp_;
        szDataDir = savedData_;
        gVar = savedVar_;
        base::IniFlushCache();
    }
    void AddLanguage(int i, const std::string& name, const std::string& code, const std::string& file) {
        gVar.Lang[i] = ST_LANGENTRY{name, code};
        dir_.Write("app/text/" + code + "/text.xml", file);
    }
    testing_support::TempDir dir_;
    base::RecordingMessageSink sink_;

private:
    std::string savedApp_, savedData_;
    ST_GVAR savedVar_;
};

}  // namespace

TEST(UiTextLookup, SectionAndKeyRules) {
    CXmlDoc d;
    ASSERT_TRUE(
        d.SetDoc("<r><other><tc_ok>wrong</tc_ok></other>"
                 "<config><tc_ok>first</tc_ok><tc_ok>second</tc_ok><tc_x>x &amp; y</tc_x>"
                 "<config><tc_deep>deep</tc_deep><tc_ok>inner</tc_ok></config></config>"
                 "<config><tc_late>late</tc_late></config></r>"));
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"tc_ok", "first"},                        // a key present twice: the first one
        {"tc_x", "x & y"},  {"tc_deep", "deep"},   // missing in the section: looked for in its nested section
        {"tc_late", ""},                           // a second section is never searched
        {"tc_none", ""},    {"tc_ok x", "first"},  // a wanted name with a suffix
        {"", "first"},                             // no name: the first element of the section
    };
    CXmlTextIndex index(d, "config");
    for (const Case& c : cases) {
        EXPECT_EQ(get_xml_text(d, "config", c.key), c.text) << c.key;
        EXPECT_EQ(index.Text(c.key), c.text) << c.key;
        // The reader's own navigation gives the same.
        CXmlDoc nav(d);
        std::string viaNav;
        nav.Rewind();
        while (nav.NextChildElement("config")) {
            nav.EnterChild();
            if (nav.NextChildElement(c.key)) {
                viaNav = nav.ChildElementText();
                break;
            }
        }
        EXPECT_EQ(viaNav, c.text) << c.key;
    }
    EXPECT_EQ(get_xml_text(d, "nosection", "tc_ok"), "");
    // The caller's positions stay.
    d.Rewind();
    ASSERT_TRUE(d.NextChildElement("other"));
    int pos = d.m_nChildPos;
    get_xml_text(d, "config", "tc_ok");
    EXPECT_EQ(d.m_nChildPos, pos);
    // Names compared without regard to case: the index walks instead.
    d.m_nFlags |= XMLDOC_IGNORE_CASE;
    EXPECT_EQ(CXmlTextIndex(d, "CONFIG").Text("TC_X"), "x & y");
    EXPECT_EQ(get_xml_text(CXmlDoc(), "config", "tc_ok"), "");
}

TEST(UiTextLookup, IndexAgreesWithNavigationOnOddDocuments) {
    const char* docs[] = {
        "<r><config><a/><a[1]>b</a[1]><a>c</a></config></r>",
        "<r><config><config><k>1</k></config><k>2</k></config></r>",
        "<r><config></config><config><k>1</k></config></r>",
        "<r><config><k>1</r>",
        "<config><k>1</k></config>",
        "<r><config><k>1</k></config></r><s><config><k>2</k></config></s>",
    };
    for (const char* doc : docs) {
        CXmlDoc d;
        d.SetDoc(doc);
        CXmlTextIndex index(d, "config");
        for (const char* key : {"a", "a[1]", "a[2]", "k", "k=1", "config", "x", ""})
            EXPECT_EQ(index.Text(key), get_xml_text(d, "config", key)) << doc << " key " << key;
    }
}

TEST(UiTextTable, FallbacksAndMissingKeys) {
    CXmlDoc d;
    ASSERT_TRUE(d.SetDoc(TextFile("x", {"tc_fn2", "tc_msg57", "tc_msg58", "tc_ok", "tc_layer_tip4"})));
    auto t = build_ui_texts(d);
    EXPECT_EQ(t->tc_fn2, "FN2");
    EXPECT_EQ(t->tc_msg[56], "Canceling");
    EXPECT_EQ(t->tc_msg[57], UI_FALLBACK_MSG58);
    EXPECT_EQ(t->tc_ok, "");  // no other key has a fallback
    EXPECT_EQ(t->tc_layer_tip[3], "");
    EXPECT_EQ(t->tc_msg[55], "x:tc_msg56");
    EXPECT_EQ(t->tc_macro_msg[24], "x:tc_macro_msg25");
    EXPECT_EQ(t->tc_kb_side[1], "x:tc_kb_side2");
    EXPECT_EQ(t->tc_kb_side_led[4], "x:tc_kb_side_led5");
    EXPECT_EQ(t->tc_music_mode[10], "x:tc_music_mode11");
    EXPECT_EQ(t->tc_kbmedia_msel, "x:tc_kbmedia_msel");
    EXPECT_EQ(t->byKey.at("tc_fn2"), "FN2");
    EXPECT_EQ(t->byKey.at("tc_cmd16"), "x:tc_cmd16");
    EXPECT_EQ(ui_text_keys().size(), 358u);
}

TEST_F(UiTextTest, NoLanguagesLoadsTheProgramFoldersTextFile) {
    dir_.Write("app/text.xml", TextFile("plain"));
    EXPECT_EQ(start_language(), 0);
    EXPECT_EQ(ui_texts()->tc_ok, "plain:tc_ok");
    EXPECT_EQ(get_ui_text("tc_msg60"), "plain:tc_msg60");
    EXPECT_EQ(get_ui_text("tc_fn2"), "plain:tc_fn2");
    EXPECT_TRUE(sink_.Messages().empty());
}

TEST_F(UiTextTest, StartUpChoiceOfLanguage) {
    AddLanguage(0, "One", "l1", TextFile("one"));
    AddLanguage(1, "Two", "l2", TextFile("two"));
    AddLanguage(2, "Three", "l3", TextFile("three"));
    struct Case {
        const char* stored;  // nullptr: no lang.ini
        int index;
        const char* ok;
    };
    const Case cases[] = {{nullptr, 0, "one:tc_ok"}, {"2", 2, "three:tc_ok"}, {"7", 0, "one:tc_ok"},
                          {"3", 0, "one:tc_ok"},     {"-1", 0, "one:tc_ok"},  {"1", 1, "two:tc_ok"},
                          {"zz", 0, "one:tc_ok"}};
    for (const Case& c : cases) {
        std::remove(lang_ini_path().c_str());
        base::IniFlushCache();
        if (c.stored) dir_.Write("user/lang.ini", std::string("[OPT]\nLangIndex=") + c.stored + "\n");
        base::IniFlushCache();
        EXPECT_EQ(start_language(), c.index) << (c.stored ? c.stored : "none");
        EXPECT_EQ(gVar.nLangIndex, c.index);
        EXPECT_EQ(ui_texts()->tc_ok, c.ok);
    }
    // Starting never writes lang.ini.
    std::remove(lang_ini_path().c_str());
    start_language();
    EXPECT_FALSE(base::FileExists(lang_ini_path()));
}

TEST_F(UiTextTest, SwitchingWritesTheIndexAndRefreshes) {
    AddLanguage(0, "English", "en", TextFile("en"));
    AddLanguage(1, "Deutsch", "de", TextFile("de"));
    int refreshed = 0;
    set_ui_text_refresh([&] { ++refreshed; });
    EXPECT_TRUE(set_language(1, true));
    EXPECT_EQ(ui_texts()->tc_ok, "de:tc_ok");
    EXPECT_EQ(base::IniGetString(lang_ini_path(), "OPT", "LangIndex"), "1");
    EXPECT_TRUE(set_language(0, true));
    EXPECT_EQ(get_ui_text("tc_ok"), "en:tc_ok");
    EXPECT_EQ(base::IniGetString(lang_ini_path(), "OPT", "LangIndex"), "0");
    EXPECT_EQ(refreshed, 2);
    // Out of range: nothing at all.
    EXPECT_FALSE(set_language(10, true));
    EXPECT_FALSE(set_language(-1, true));
    EXPECT_EQ(gVar.nLangIndex, 0);
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(base::IniGetString(lang_ini_path(), "OPT", "LangIndex"), "0");
    EXPECT_TRUE(write_lang_index(dir_.File("user/other.ini"), 4));
    EXPECT_EQ(base::IniGetInt(dir_.File("user/other.ini"), "OPT", "LangIndex", -1), 4);
}

TEST_F(UiTextTest, ABrokenFileKeepsThePreviousTexts) {
    AddLanguage(0, "English", "en", TextFile("en"));
    AddLanguage(1, "Broken", "xx", "<t><config><tc_ok>half</tc_ok>");
    AddLanguage(2, "Missing", "mm", "");
    std::remove(dir_.File("app/text/mm/text.xml").c_str());
    int refreshed = 0;
    set_ui_text_refresh([&] { ++refreshed; });
    ASSERT_TRUE(set_language(0, true));
    auto before = ui_texts();
    for (int i : {1, 2}) {
        sink_.Clear();
        EXPECT_FALSE(set_language(i, true));
        EXPECT_EQ(ui_texts(), before);  // the same table, untouched
        EXPECT_EQ(get_ui_text("tc_ok"), "en:tc_ok");
        const std::string path = szAppDir + "text/" + gVar.Lang[i].code + "/text.xml";
        EXPECT_TRUE(sink_.Saw("解析 " + path + " 失败. 请用浏览器打开xml文件检查格式")) << path;
        EXPECT_EQ(gVar.nLangIndex, 0);  // the language in force
        // Its index is not kept: the next start takes the language whose texts were taken.
        EXPECT_EQ(base::IniGetInt(lang_ini_path(), "OPT", "LangIndex", -1), 0);
    }
    EXPECT_EQ(refreshed, 3);
}

// A start whose language's file cannot be read (whatever is wrong with it) starts in English: the
// English entry's texts, else those of text.xml of the program folder; its box then speaks English
// and the language in force is English. Only the start does so: a switch keeps the texts in force.
TEST_F(UiTextTest, AStartWhoseLanguageCannotBeReadStartsInEnglish) {
    const std::string failed = "<tc_lang_failed>cannot read %s</tc_lang_failed>";
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> spoil;
    } cases[] = {
        {"unreadable", [](const std::string& p) { std::filesystem::create_symlink(p, p); }},
        {"not XML", [&](const std::string& p) { dir_.Write(p.substr(dir_.path().size() + 1), "just words"); }},
        {"cut short",
         [&](const std::string& p) { dir_.Write(p.substr(dir_.path().size() + 1), "<t><config><tc_ok>"); }},
        {"empty", [&](const std::string& p) { dir_.Write(p.substr(dir_.path().size() + 1), ""); }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); }},
    };
    for (const bool englishReadable : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (englishReadable ? "" : ", English's own file missing"));
            std::filesystem::remove_all(szAppDir);
            base::MakeDirs(szAppDir);
            std::string en = TextFile("en");
            en.insert(en.find("</config>"), failed);
            AddLanguage(0, "English", "en", en);
            AddLanguage(1, "Deutsch", "de", TextFile("de"));
            std::string plain = TextFile("plain");
            plain.insert(plain.find("</config>"), failed);
            dir_.Write("app/text.xml", plain);
            // Texts of an earlier language in force do not count: a start takes English.
            ASSERT_TRUE(set_language(1, false));
            if (!englishReadable) std::filesystem::remove(dir_.File("app/text/en/text.xml"));
            const std::string path = szAppDir + "text/de/text.xml";
            std::filesystem::remove(path);
            c.spoil(path);
            dir_.Write("user/lang.ini", "[OPT]\nLangIndex=1\n");
            base::IniFlushCache();
            sink_.Clear();
            EXPECT_EQ(start_language(), 0);
            EXPECT_EQ(gVar.nLangIndex, 0);
            EXPECT_EQ(get_ui_text("tc_ok"), englishReadable ? "en:tc_ok" : "plain:tc_ok");
            ASSERT_EQ(sink_.Messages().size(), 1u);
            EXPECT_EQ(sink_.Messages()[0].text, "cannot read " + path);
            // A switch to it at run time keeps English and says so in English.
            sink_.Clear();
            EXPECT_FALSE(set_language(1, false));
            EXPECT_EQ(gVar.nLangIndex, 0);
            EXPECT_EQ(get_ui_text("tc_ok"), englishReadable ? "en:tc_ok" : "plain:tc_ok");
            EXPECT_TRUE(sink_.Saw("cannot read " + path));
        }
    }
}

// A well-formed file that lacks texts (an older or hand-made translation) takes each text it lacks
// from English: the English entry's file, else text.xml of the program folder; the texts it has
// stay its own, no box is shown and the language is in force. A text English lacks too stays
// blank (or its fallback); an English file lacking a text takes it from nowhere.
TEST_F(UiTextTest, ATextTheLanguageFileLacksIsTakenFromEnglish) {
    std::set<std::string> half;  // every other key
    for (size_t i = 0; i < ui_text_keys().size(); i += 2) half.insert(ui_text_keys()[i]);
    const std::string own = "<tc_only_en>en:only</tc_only_en><tc_lang_failed>cannot read %s</tc_lang_failed>";
    struct Case {
        const char* what;
        std::string german;
        bool englishFile, plainFile;  // the English entry's file, text.xml of the program folder
        const char* from;             // whose texts the lacking keys take, "" none
    } cases[] = {
        {"half the texts", TextFile("de", half), true, true, "en"},
        {"no texts", "<t><config/></t>", true, true, "en"},
        {"half, English's own file missing", TextFile("de", half), false, true, "plain"},
        {"half, no English at all", TextFile("de", half), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(szAppDir);
        base::MakeDirs(szAppDir);
        std::string en = TextFile("en", {"tc_ok", "tc_fn2"}), plain = TextFile("plain", {"tc_ok", "tc_fn2"});
        en.insert(en.find("</config>"), own);
        plain.insert(plain.find("</config>"), own);
        AddLanguage(0, "English", "en", en);
        AddLanguage(1, "Deutsch", "de", c.german);
        if (!c.englishFile) std::filesystem::remove(dir_.File("app/text/en/text.xml"));
        if (c.plainFile) dir_.Write("app/text.xml", plain);
        sink_.Clear();
        ASSERT_TRUE(set_language(1, false));
        EXPECT_EQ(gVar.nLangIndex, 1);
        EXPECT_TRUE(sink_.Messages().empty());
        const bool some = c.german.find("de:") != std::string::npos;
        const std::string from = c.from;
        for (size_t i = 0; i < ui_text_keys().size(); ++i) {
            const std::string& key = ui_text_keys()[i];
            std::string want = some && !half.count(key) ? "de:" + key : from.empty() ? "" : from + ":" + key;
            if (key == "tc_ok" && want.rfind("de:", 0) != 0) want = "";  // English lacks it too
            if (key == "tc_fn2" && want.rfind("de:", 0) != 0) want = "FN2";
            if (key == "tc_msg57" && want.empty()) want = UI_FALLBACK_MSG57;
            if (key == "tc_msg58" && want.empty()) want = UI_FALLBACK_MSG58;
            EXPECT_EQ(get_ui_text(key), want) << key;
        }
        EXPECT_EQ(get_ui_text("tc_only_en"), from.empty() ? "" : "en:only");
    }
    // The English file itself, lacking texts, takes them from nowhere (text.xml is the same English).
    dir_.Write("app/text.xml", TextFile("plain"));
    AddLanguage(0, "English", "en", TextFile("en", half));
    ASSERT_TRUE(set_language(0, false));
    EXPECT_EQ(get_ui_text("tc_ok"), half.count("tc_ok") ? "" : "en:tc_ok");
    EXPECT_EQ(get_ui_text("tc_config"), "");  // the first key, lacking
}

// The box of a file that cannot be read speaks the language still in use, the path where its text
// says %s (each time, and nothing else of the text taken as a format); the program's own files say
// it in each language.
TEST_F(UiTextTest, TheBrokenFilesBoxIsInTheLanguageInUse) {
    AddLanguage(0, "Own", "own",
                "<t><config><tc_ok>own</tc_ok><tc_lang_failed>%s: %d%% unreadable (%s)</tc_lang_failed></config></t>");
    AddLanguage(1, "Missing", "mm", "");
    std::remove(dir_.File("app/text/mm/text.xml").c_str());
    ASSERT_TRUE(set_language(0, false));
    EXPECT_FALSE(set_language(1, false));
    const std::string path = szAppDir + "text/mm/text.xml";
    EXPECT_TRUE(sink_.Saw(path + ": %d%% unreadable (" + path + ")")) << sink_.Messages().size();

    const std::string data = testing_support::SourceDir() + "/data/";
    szAppDir = data;
    gVar = ST_GVAR{};
    LoadCfgIni();
    const int n = language_count();
    ASSERT_GE(n, 2);
    gVar.Lang[n] = ST_LANGENTRY{"Missing", "no-such-language"};
    const std::string missing = data + "text/no-such-language/text.xml";
    std::set<std::string> said;
    for (int lang = 0; lang < n; ++lang) {
        SCOPED_TRACE(gVar.Lang[lang].code);
        ASSERT_TRUE(set_language(lang, false));
        std::string want = get_ui_text("tc_lang_failed");
        ASSERT_NE(want.find("%s"), std::string::npos) << want;
        want.replace(want.find("%s"), 2, missing);
        sink_.Clear();
        EXPECT_FALSE(set_language(n, false));
        EXPECT_TRUE(sink_.Saw(want)) << want;
        said.insert(want);
    }
    EXPECT_EQ(said.size(), (size_t)n) << "each language says it in its own words";
}

TEST_F(UiTextTest, OtherElementsOfTheSectionAreReachable) {
    dir_.Write("app/text.xml", "<t><config><tc_ok>fine</tc_ok><tc_custom>extra</tc_custom></config></t>");
    ASSERT_TRUE(set_language(0, false));
    EXPECT_EQ(get_ui_text("tc_custom"), "extra");
    EXPECT_EQ(get_ui_text("tc_none"), "");
    EXPECT_EQ(get_ui_text("tc_msg1"), "");
    EXPECT_EQ(get_ui_text("tc_fn2"), "FN2");
}

// A reader on another thread always sees one whole table while languages switch.
TEST_F(UiTextTest, ReadersSeeOneWholeTable) {
    AddLanguage(0, "A", "a", TextFile("a"));
    AddLanguage(1, "B", "b", TextFile("b"));
    ASSERT_TRUE(set_language(0, false));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto t = ui_texts();
            const char tag = t->tc_ok[0];
            if (t->tc_msg[52][0] != tag || t->tc_layer_tip[3][0] != tag || get_ui_text("tc_cmd3").empty()) ++mixed;
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) set_language(i % 2, false);
    stop = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(reads, 0);
}

TEST_F(UiTextTest, ProgramTextFiles) {
    const std::string data = testing_support::SourceDir() + "/data/";
    szAppDir = data;
    gVar = ST_GVAR{};
    LoadCfgIni();
    ASSERT_GE(language_count(), 2);
    std::map<std::string, std::string> english;
    for (int lang = 0; lang < language_count(); ++lang) {
        ASSERT_TRUE(set_language(lang, false)) << gVar.Lang[lang].code;
        // Every key is in the file itself (not a fallback) and not empty.
        CXmlTextIndex index(ui_text_document(), "config");
        for (const std::string& k : ui_text_keys()) {
            EXPECT_NE(index.Find(k), 0) << gVar.Lang[lang].code << " " << k;
            EXPECT_FALSE(get_ui_text(k).empty()) << gVar.Lang[lang].code << " " << k;
        }
        // The mouse button menu has a sub-menu named by the literal "DPI" and one named by this text.
        EXPECT_NE(get_ui_text("tc_ms2"), "DPI") << gVar.Lang[lang].code;
        if (gVar.Lang[lang].code == "en")
            for (const std::string& k : ui_text_keys()) english[k] = get_ui_text(k);
    }
    ASSERT_FALSE(english.empty());
    // The file for a configuration without languages holds the same English.
    CXmlDoc plain;
    ASSERT_TRUE(plain.LoadFile(data + "text.xml")) << plain.m_strReport;
    CXmlTextIndex index(plain, "config");
    for (const std::string& k : ui_text_keys()) EXPECT_EQ(index.Text(k), english[k]) << k;
    EXPECT_TRUE(sink_.Messages().empty());
}

TEST(UiTextData, KeyboardModelsNameTheirEffectsAndModes) {
    const std::string kb = testing_support::SourceDir() + "/data/Dev/kb/";
    int files = 0;
    for (const base::DirEntry& model : base::ListDir(kb)) {
        if (!model.isDir || !base::DirExists(kb + model.name + "/Text")) continue;
        for (const char* lang : {"en", "de"}) {
            CXmlDoc d;
            const std::string path = kb + model.name + "/Text/" + lang + "/led.xml";
            ASSERT_TRUE(d.LoadFile(path)) << path << ": " << d.m_strReport;
            CXmlTextIndex index(d, "config");
            // At least the built-in rows; each model names as many as it has (test_devdefs_samples).
            for (int n = 1; n <= 13; ++n)
                EXPECT_FALSE(index.Text(base::Format("tc_kb_led%d", n)).empty()) << path << " " << n;
            for (int n = 1; n <= 10; ++n)
                EXPECT_FALSE(get_xml_text(d, "config", base::Format("tc_music_mode%d", n)).empty()) << path << " " << n;
            ++files;
        }
    }
    EXPECT_GE(files, 2);
}
