// Profile files through the file question's answer queue: the exported bytes, imports (twice, with
// a shared macro, cut short, with a bad start, trailing data, a huge event count, a long file
// title, an empty stored name) and what they add to the profile list and the macro store.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "pages/keys/profile_files.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "tests/pages/keys/key_page_fixture.h"
#include "tests/support/macro_store_fill.h"
#include "tests/support/planted.h"
#include "tests/support/profile_file_fill.h"

namespace {

using namespace keytest;
using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::Standing;

class ProfileFileTest : public KeyPageTest {
protected:
    void SetUp() override {
        KeyPageTest::SetUp();
        ui::ClearFileDialogAnswers();
        a_ = AddMacro("alpha", 3);
        b_ = AddMacro("beta", 1);
        // alpha on two keys in two layers, beta after it, the root id and a missing id on others.
        p_->key[0][keyA_] = Rec(0x05000000, a_->dwID, 1, 0);
        p_->key[2][keyB_] = Rec(0x05000000, a_->dwID, 0, 2);
        p_->key[3][keyA_] = Rec(0x05000000, b_->dwID, 2, 0);
        p_->key[1][keyA_] = Rec(0x05000000, MACRO_ROOT_ID, 1, 0);
        p_->key[1][keyB_] = Rec(0x05000000, 0x123456, 1, 0);
        page_->m_treeProfile.SelectByKey((int32_t)p_->dwID);
    }
    void TearDown() override {
        ui::ClearFileDialogAnswers();
        KeyPageTest::TearDown();
    }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::vector<uint8_t> Export(const std::string& name) {
        ui::QueueFileDialogAnswer(Path(name));
        page_->ExportProfile();
        return base::ReadFileBytes(Path(name + ".kvx")).value_or(std::vector<uint8_t>{});
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(base::AtomicWriteFile(Path(name), bytes.data(), bytes.size()));
    }
    bool Import(const std::string& name, std::vector<std::string>* boxes = nullptr) {
        ui::QueueFileDialogAnswer(Path(name));
        bool ok = false;
        auto texts = probe_.Run([&] { ok = page_->ImportProfile(); });
        if (boxes) *boxes = texts;
        return ok;
    }
    static std::vector<uint8_t> Bytes(const void* p, size_t n) {
        return std::vector<uint8_t>((const uint8_t*)p, (const uint8_t*)p + n);
    }
    // The folders of the macro store's top level named name.
    std::vector<CMacroNode*> Folders(const std::string& name) {
        std::vector<CMacroNode*> v;
        for (CMacroNode* n : g_pMacroRoot->pChildren->Items<CMacroNode>())
            if (n->dwType == MACRO_NODE_FOLDER && macro_node_name(n) == name) v.push_back(n);
        return v;
    }
    ST_PROFILE* Last() {
        ST_PROFILE* last = nullptr;
        for (ST_PROFILE* p : dlg_->m_ProList.list.Items<ST_PROFILE>()) last = p;
        return last;
    }
    ST_MACRO* a_ = nullptr;
    ST_MACRO* b_ = nullptr;
};

// The page's export and import are the program's profile export and profile import questions
// (the mouse page asks them too): each opens where that question's last choice was made.
TEST_F(ProfileFileTest, ExportAndImportAskTheProgramsProfileQuestions) {
    ui::ForgetFileDialogFolders();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    ASSERT_TRUE(base::MakeDirs(Path("out")) && base::MakeDirs(Path("in")));
    for (const auto& [question, folder] : {std::pair{"profile export", "out"}, std::pair{"profile import", "in"}}) {
        ui::QueueFileDialogAnswer(Path(folder) + "/chosen.kvx");
        ASSERT_EQ(CFileDialog(true, "kvx", "", 0, "", nullptr, question).DoModal(), IDOK);
    }
    // The folder the page's question opens in (the headless chooser cancels it).
    auto asked = [&](const std::function<void()>& ask) {
        const int before = headless->FileChoosers();
        ask();
        EXPECT_EQ(headless->FileChoosers(), before + 1);
        return headless->LastFileChooser().currentFolder;
    };
    EXPECT_EQ(asked([&] { page_->ExportProfile(); }), Path("out"));
    EXPECT_EQ(asked([&] { EXPECT_FALSE(page_->ImportProfile()); }), Path("in"));
    ui::ForgetFileDialogFolders();
}

TEST_F(ProfileFileTest, ExportWritesTheProfileThenEachMacroOnceInFirstUseOrder) {
    a_->dwMark = 7;
    const std::vector<uint8_t> bytes = Export("mine");
    std::vector<uint8_t> want = Bytes(p_, sizeof(ST_PROFILE));
    ST_MACRO* expected[] = {a_, b_};
    for (ST_MACRO* m : expected) {
        std::vector<uint8_t> rec = Bytes(m, macro_data_size(m));
        std::memset(rec.data() + offsetof(ST_MACRO, dwMark), 0, 4);
        want.insert(want.end(), rec.begin(), rec.end());
    }
    EXPECT_EQ(bytes.size(), sizeof(ST_PROFILE) + macro_data_size(a_) + macro_data_size(b_));
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(a_->dwMark, 0u);
    // A FIFO, a link to a device or a folder at the chosen path, and the user's yes to replacing
    // it: the failure box, left standing.
    base::RecordingMessageSink replace(IDYES);
    for (Planted p : {Planted::Fifo, Planted::DeviceLink, Planted::Folder}) {
        SCOPED_TRACE(PlantedName(p));
        const std::string at = Path("planted.kvx");
        ASSERT_TRUE(Plant(p, at, Path("none")));
        const std::string before = Standing(at);
        ui::QueueFileDialogAnswer(at);
        EXPECT_EQ(probe_.Run([&] { page_->ExportProfile(); }), (std::vector<std::string>{"Create profile failed."}));
        EXPECT_EQ(Standing(at), before);
        std::remove(at.c_str());
        rmdir(at.c_str());
    }
    // Nothing selected or the question cancelled: no file.
    ui::QueueFileDialogAnswer(std::nullopt);
    page_->ExportProfile();
    page_->m_treeProfile.SelectItem(nullptr);
    ui::QueueFileDialogAnswer(Path("none"));
    page_->ExportProfile();
    EXPECT_LT(base::FileSize(Path("none.kvx")), 0);
}

TEST_F(ProfileFileTest, ImportingTwiceGivesTwoProfilesFoldersAndMacroCopies) {
    const std::string stored = base::Utf16ToUtf8(p_->szName);
    Export("shared");
    ASSERT_TRUE(Import("shared.kvx"));
    ASSERT_TRUE(Import("shared.kvx"));
    EXPECT_EQ(dlg_->m_ProList.list.count, 3);
    const std::vector<CMacroNode*> folders = Folders(stored);
    ASSERT_EQ(folders.size(), 2u);
    std::vector<DWORD> ids;
    for (CMacroNode* f : folders) {
        ASSERT_NE(f->pChildren, nullptr);
        ASSERT_EQ(f->pChildren->count, 2);  // alpha once, beta once
        for (CMacroNode* n : f->pChildren->Items<CMacroNode>()) {
            ASSERT_NE(n->pData, nullptr);
            EXPECT_EQ(n->pData->dwID, n->dwID);
            EXPECT_NE(n->dwID, a_->dwID);
            EXPECT_NE(n->dwID, b_->dwID);
            ids.push_back(n->dwID);
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // The last import: both keys of alpha name its one new copy; the profile is new and named
    // after the file, neither current nor selected.
    ST_PROFILE* last = Last();
    CMacroNode* second = folders[1];
    const DWORD newA = second->pChildren->GetAt(0) ? ((CMacroNode*)second->pChildren->GetAt(0)->item)->dwID : 0;
    EXPECT_EQ(last->key[0][keyA_].dwMacroID, newA);
    EXPECT_EQ(last->key[2][keyB_].dwMacroID, newA);
    EXPECT_EQ(last->key[1][keyA_].dwMacroID, MACRO_ROOT_ID);
    EXPECT_EQ(base::Utf16ToUtf8(last->szName), "shared");
    EXPECT_NE(last->dwID, p_->dwID);
    EXPECT_EQ(dlg_->GetCurProfile(), p_);
    std::vector<std::string> items;
    for (HTREEITEM i = page_->m_treeProfile.GetRootItem(); i; i = page_->m_treeProfile.GetNextSiblingItem(i))
        items.push_back(page_->m_treeProfile.GetItemText(i));
    EXPECT_EQ(items.back(), "shared");
    EXPECT_EQ(items.size(), 3u);
}

TEST_F(ProfileFileTest, DamagedFiles) {
    const std::vector<uint8_t> good = Export("good");
    ASSERT_GT(good.size(), sizeof(ST_PROFILE));
    const size_t sizeA = macro_data_size(a_);
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
        bool ok;
        std::string box;
        int macros;  // in the new folder; -1: no folder
    } cases[] = {
        {"the second macro cut short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 4); }, true, "", 1},
        {"a profile cut short",
         [&] { return std::vector<uint8_t>(good.begin(), good.begin() + sizeof(ST_PROFILE) - 1); }, false,
         "Read profile file failed. error=0x", -1},
        {"not a profile",
         [&] {
             auto b = good;
             b[0] ^= 0xFF;
             return b;
         },
         false, "Read profile file failed. error=0x", -1},
        {"trailing data that is no macro",
         [&] {
             auto b = good;
             b.insert(b.end(), 200, 0x5A);
             return b;
         },
         true, "", 2},
        {"a huge event count",
         [&] {
             auto b = std::vector<uint8_t>(good.begin(), good.begin() + sizeof(ST_PROFILE) + sizeA);
             const DWORD huge = 0x15555556;  // 104 + 12 x n wraps to a small size in 32 bits
             std::memcpy(b.data() + sizeof(ST_PROFILE) + offsetof(ST_MACRO, nItemNum), &huge, 4);
             return b;
         },
         true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int profiles = dlg_->m_ProList.list.count;
        const size_t folders = Folders(base::Utf16ToUtf8(p_->szName)).size();
        Write("damaged.kvx", c.bytes());
        std::vector<std::string> boxes;
        EXPECT_EQ(Import("damaged.kvx", &boxes), c.ok);
        ASSERT_EQ(boxes.size(), c.box.empty() ? 0u : 1u);
        if (!c.box.empty()) {
            EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
        }
        EXPECT_EQ(dlg_->m_ProList.list.count, profiles + (c.ok ? 1 : 0));
        const std::vector<CMacroNode*> now = Folders(base::Utf16ToUtf8(p_->szName));
        ASSERT_EQ(now.size(), folders + (c.macros >= 0 ? 1 : 0));
        if (c.macros >= 0) {
            EXPECT_EQ(now.back()->pChildren ? now.back()->pChildren->count : 0, c.macros);
        }
    }
    // A missing file.
    std::vector<std::string> boxes;
    EXPECT_FALSE(Import("missing.kvx", &boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Open profile file failed. error=0x", 0), 0u);
    // Cancelled.
    ui::QueueFileDialogAnswer(std::nullopt);
    EXPECT_FALSE(page_->ImportProfile());
}

// Files read no further than the format needs: a file of the bound (a good profile, then zeros:
// sparse here) imports with its macros; one record over the bound, a FIFO and an endless device end
// with the failure box and add nothing.
TEST_F(ProfileFileTest, AHugeOrEndlessFileEndsWithTheFailureBoxAndAddsNothing) {
    const std::vector<uint8_t> good = Export("good");
    auto sparse = [&](const std::string& name, size_t size) {
        Write(name, good);
        EXPECT_EQ(::truncate(Path(name).c_str(), (off_t)size), 0);
        return Path(name);
    };
    struct Case {
        const char* name;
        std::function<std::string()> path;
        std::string box;  // empty: imported
    } cases[] = {
        {"the bound", [&] { return sparse("bound.kvx", KVX_FILE_MAX); }, ""},
        {"one record over the bound", [&] { return sparse("over.kvx", KVX_FILE_MAX + MACRO_HEAD_SIZE); },
         "Read profile file failed. error=0x1b"},
        {"a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo(Path("fifo.kvx").c_str(), 0600), 0);
             return Path("fifo.kvx");
         },
         "Open profile file failed. error=0x"},
        {"an endless device", [] { return std::string("/dev/zero"); }, "Open profile file failed. error=0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int profiles = dlg_->m_ProList.list.count;
        const int top = g_pMacroRoot->pChildren->count;
        ui::QueueFileDialogAnswer(c.path());
        bool ok = false;
        const std::vector<std::string> boxes = probe_.Run([&] { ok = page_->ImportProfile(); });
        if (c.box.empty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dlg_->m_ProList.list.count, profiles + 1);
            const std::vector<CMacroNode*> folders = Folders(base::Utf16ToUtf8(p_->szName));
            ASSERT_FALSE(folders.empty());
            EXPECT_EQ(folders.back()->pChildren ? folders.back()->pChildren->count : 0, 2);
        } else {
            EXPECT_FALSE(ok);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
            EXPECT_EQ(dlg_->m_ProList.list.count, profiles);
            EXPECT_EQ(g_pMacroRoot->pChildren->count, top);
        }
    }
}

// The stores' bounds hold where a profile is asked for: the key page makes and imports profiles up
// to the most a start reads back and the macros of an import up to the macro store's bound; one
// more, new or imported, gives the box that says which store is full and changes nothing.
TEST_F(ProfileFileTest, NewAndImportedProfilesStopAtTheStoresBoundsWithABox) {
    Export("full");
    // What the import adds to the macro store: a folder, and alpha (3 events) and beta (1) each
    // with its node.
    const size_t importCost = 3 * sizeof(ST_MACRO_NODE) + 2 * MACRO_HEAD_SIZE + 12 * 4;
    CProList& list = dlg_->m_ProList;
    auto fillProfiles = [&](int count) {
        while (list.list.count < count) {
            ST_PROFILE copy = *p_;
            copy.dwID = make_time_id();
            ASSERT_NE(add_profile(&copy, &list), nullptr);
        }
    };
    auto treeRows = [&] {
        int n = 0;
        for (HTREEITEM i = page_->m_treeProfile.GetRootItem(); i; i = page_->m_treeProfile.GetNextSiblingItem(i)) ++n;
        return n;
    };
    struct Case {
        const char* what;
        int profiles;      // in the list before
        size_t macroRoom;  // the macro store's room before
        bool import;       // else the new button
        const char* box;   // null: added
    } cases[] = {
        {"the last new profile", (int)PROFILE_STORE_MAX_PROFILES - 1, importCost, false, nullptr},
        {"one new profile more", (int)PROFILE_STORE_MAX_PROFILES, importCost, false, "profiles full"},
        {"one imported profile more", (int)PROFILE_STORE_MAX_PROFILES, importCost, true, "profiles full"},
        {"an import past the macro store's bound", 1, importCost - 4, true, "library full"},
        {"the last import the macro store takes", (int)PROFILE_STORE_MAX_PROFILES - 1, importCost, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (list.list.count > 1) remove_profile(Last(), &list);
        ASSERT_EQ(first_profile(&list), p_);
        fillProfiles(c.profiles);
        free_macro_tree();
        ASSERT_TRUE(create_macro_root());
        a_ = AddMacro("alpha", 3);
        b_ = AddMacro("beta", 1);
        p_->key[0][keyA_].dwMacroID = a_->dwID;
        p_->key[2][keyB_].dwMacroID = a_->dwID;
        p_->key[3][keyA_].dwMacroID = b_->dwID;
        Export("full");
        ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - c.macroRoom));
        const std::vector<uint8_t> macros = macro_store_bytes();
        const int rows = treeRows();
        probe_.answer = "Last";
        std::vector<std::string> boxes;
        bool imported = false;
        if (c.import)
            imported = Import("full.kvx", &boxes);
        else
            boxes = probe_.Run([&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnNew.m_hWnd); });
        if (c.box) {
            EXPECT_EQ(boxes, std::vector<std::string>{c.box});
            EXPECT_FALSE(imported);
            EXPECT_EQ(list.list.count, c.profiles);
            EXPECT_EQ(treeRows(), rows);
            EXPECT_TRUE(macro_store_bytes() == macros) << "the macro store is as it was";
        } else {
            EXPECT_EQ(boxes, c.import ? std::vector<std::string>{} : std::vector<std::string>{"name?"});
            EXPECT_EQ(imported, c.import);
            EXPECT_EQ(list.list.count, c.profiles + 1);
            EXPECT_TRUE(profile_store_full(&list));
            EXPECT_EQ(treeRows(), rows + 1);
            EXPECT_EQ(macro_store_size(), MACRO_STORE_MAX_BYTES - (c.import ? 0 : c.macroRoom));
        }
    }
}

TEST_F(ProfileFileTest, NamesFromTheFileTitleAndTheStoredName) {
    Export("p");
    // A 25-character title keeps 19.
    std::rename(Path("p.kvx").c_str(), Path("ABCDEFGHIJKLMNOPQRSTUVWXY.kvx").c_str());
    ASSERT_TRUE(Import("ABCDEFGHIJKLMNOPQRSTUVWXY.kvx"));
    EXPECT_EQ(base::Utf16ToUtf8(Last()->szName), "ABCDEFGHIJKLMNOPQRS");
    // A stored name without its end inside the field ends there.
    std::vector<uint8_t> b = base::ReadFileBytes(Path("ABCDEFGHIJKLMNOPQRSTUVWXY.kvx")).value();
    auto* head = reinterpret_cast<ST_PROFILE*>(b.data());
    std::fill(std::begin(head->szName), std::end(head->szName), u'N');
    Write("long.kvx", b);
    ASSERT_TRUE(Import("long.kvx"));
    EXPECT_EQ(Folders(std::string(19, 'N')).size(), 1u);
    // An empty stored name: no folder, no profile, and still a read.
    std::fill(std::begin(head->szName), std::end(head->szName), u'\0');
    Write("empty.kvx", b);
    const int profiles = dlg_->m_ProList.list.count;
    const int top = g_pMacroRoot->pChildren->count;
    EXPECT_TRUE(Import("empty.kvx"));
    EXPECT_EQ(dlg_->m_ProList.list.count, profiles);
    EXPECT_EQ(g_pMacroRoot->pChildren->count, top);
    EXPECT_EQ(collect_profile_macros(p_, nullptr), 0);
    std::vector<ST_MACRO*> list;
    EXPECT_EQ(collect_profile_macros(p_, &list), 2);
    EXPECT_EQ(list, (std::vector<ST_MACRO*>{a_, b_}));
}

// The fresh id one macro gets may be the id another macro of the file was stored under: each key
// follows the macro it named in the file, renumbered once. The ids come from the wall clock, here a
// virtual one standing still: the folder takes the clock's id, the two macros the next two.
TEST_F(ProfileFileTest, AFreshIdEqualToALaterMacrosStoredIdMovesNoKeys) {
    // Eight hours (of the id's sixteen) from the ids the fixture made on the real clock.
    const WORD realHour = base::GetLocalTime().wHour;
    base::ScopedVirtualClock clock;
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wHour = (WORD)(((realHour & 15) + 8) & 15);
    t.wMinute = 20;
    t.wSecond = 30;
    auto idAt = [&](int ms) {
        return (DWORD)((t.wHour & 15) << 12 | t.wMinute << 6 | t.wSecond) << 8 | (DWORD)(ms & 255);
    };
    const DWORD firstFresh = idAt(0) + 1, secondFresh = idAt(0) + 2;
    // alpha keeps an id of its own, beta was stored under the id alpha is about to get.
    const DWORD betaId = b_->dwID;
    b_->dwID = firstFresh;
    p_->key[3][keyA_] = Rec(0x05000000, firstFresh, 2, 0);
    ASSERT_TRUE(b_->dwID != a_->dwID);
    std::vector<uint8_t> bytes = Bytes(p_, sizeof(ST_PROFILE));
    for (ST_MACRO* m : {a_, b_}) {
        const std::vector<uint8_t> rec = Bytes(m, macro_data_size(m));
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    Write("clash.kvx", bytes);
    b_->dwID = betaId;
    clock->SetLocalTime(t);
    ASSERT_TRUE(Import("clash.kvx"));
    ST_PROFILE* last = Last();
    EXPECT_EQ(last->key[0][keyA_].dwMacroID, firstFresh);  // alpha's keys
    EXPECT_EQ(last->key[2][keyB_].dwMacroID, firstFresh);
    EXPECT_EQ(last->key[3][keyA_].dwMacroID, secondFresh);  // beta's key
    const std::vector<CMacroNode*> folders = Folders(base::Utf16ToUtf8(p_->szName));
    ASSERT_FALSE(folders.empty());
    std::vector<DWORD> ids;
    for (CMacroNode* n : folders.back()->pChildren->Items<CMacroNode>()) ids.push_back(n->dwID);
    EXPECT_EQ(ids, (std::vector<DWORD>{firstFresh, secondFresh}));
}

}  // namespace

// A file the program writes holds at most as many macros as the profile's 4 x 144 keys name: the
// import takes up to that many, every key naming its macro's fresh copy, and refuses a file of more
// with the read box, both stores as they were. What an import costs is a few walks of the store
// (here 2000 macros and what the rows before added), never one a macro.
TEST_F(ProfileFileTest, AFileOfMoreMacrosThanItsKeysNameIsRefusedAndAnImportWalksTheStoreAFewTimes) {
    for (int i = 0; i < 2000; ++i) ASSERT_NE(AddMacro("stored", 0), nullptr);
    const std::function<size_t(const CMyList*)> nodesIn = [&](const CMyList* list) {
        size_t n = 0;
        if (list)
            for (const CMacroNode* node : list->Items<CMacroNode>()) n += 1 + nodesIn(node->pChildren);
        return n;
    };
    auto profileBytes = [&] {
        std::vector<uint8_t> all;
        for (const ST_PROFILE* p : dlg_->m_ProList.list.Items<ST_PROFILE>()) {
            const std::vector<uint8_t> one = Bytes(p, sizeof(ST_PROFILE));
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    };
    for (const size_t macros : {(size_t)100, (size_t)101, KVX_MAX_MACROS, KVX_MAX_MACROS + 1, (size_t)100000}) {
        SCOPED_TRACE(macros);
        const std::string name = "many" + std::to_string(macros) + ".kvx";
        Write(name, testing_support::ProfileFileOfMacros(*p_, macros));
        const std::vector<uint8_t> macroStore = macro_store_bytes(), profiles = profileBytes();
        const size_t nodes = nodesIn(g_pMacroRoot->pChildren), visitedBefore = macro_tree_nodes_visited();
        std::vector<std::string> boxes;
        const bool ok = Import(name, &boxes);
        const size_t visited = macro_tree_nodes_visited() - visitedBefore;
        if (macros > KVX_MAX_MACROS) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(boxes, std::vector<std::string>{"Read profile file failed. error=0x1b"});
            EXPECT_TRUE(macro_store_bytes() == macroStore) << "the macro store is as it was";
            EXPECT_TRUE(profileBytes() == profiles) << "the profile list is as it was";
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(boxes.empty());
        const CMacroNode* folder = static_cast<CMacroNode*>(g_pMacroRoot->pChildren->tail->item);
        ASSERT_EQ(folder->dwType, MACRO_NODE_FOLDER);
        ASSERT_NE(folder->pChildren, nullptr);
        ASSERT_EQ((size_t)folder->pChildren->count, macros);
        const ST_PROFILE* last = Last();
        size_t i = 0;
        for (const CMacroNode* m : folder->pChildren->Items<CMacroNode>()) {
            const ST_KEYINFO& key = last->key[i / PROFILE_KEYS][i % PROFILE_KEYS];
            EXPECT_EQ(key.dwMacroID, m->dwID) << "key " << i;
            ++i;
        }
        EXPECT_LE(visited, 8 * (nodes + macros)) << "nodes visited for a store of " << nodes;
    }
}
