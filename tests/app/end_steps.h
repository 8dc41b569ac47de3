// The steps of the end-to-end tests of the program's ends: a new macro named on the macro page of
// the current device's window, the names a stored library holds, and a receiver keyboard whose
// answers come late.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/macro.h"
#include "platform/ui/automation.h"
#include "quill_process.h"

namespace e2e {

// The ids of the visible windows without a title (the popup menu) of a `windows` answer.
inline std::vector<std::string> UntitledShown(const std::string& answer) {
    std::vector<std::string> v;
    std::istringstream in(answer.substr(answer.rfind("ok ", 0) == 0 ? 3 : 0));
    std::string w;
    while (std::getline(in, w, ';')) {
        if (!w.empty() && w[0] == ' ') w.erase(0, 1);
        if (w.find(" \"\" ") != std::string::npos && w.size() > 7 && w.compare(w.size() - 7, 7, "visible") == 0)
            v.push_back(w.substr(0, w.find(' ')));
    }
    return v;
}

// The macro page, and a new macro of that name from the new button's menu and the name question.
// Fatal failures end the calling test.
inline void AddMacroOnThePage(ui::AutomationClient& a, const std::string& name) {
    // The macro page's new button, the menu's first row (a new macro), in the main window's client
    // coordinates.
    constexpr const char* kNewButton = "267 125";
    const std::string settings = a.Command("settings");
    const size_t at = settings.find(" 2@");
    ASSERT_NE(at, std::string::npos) << settings;
    std::string xy = settings.substr(at + 3, settings.find(' ', at + 3) - at - 3);
    if (!xy.empty() && xy.back() == '*') xy.pop_back();
    ASSERT_EQ(a.Command("click Quill E2E " + xy.replace(xy.find(','), 1, " ")), "ok");
    ASSERT_NE(a.Command("settings").find("shown=macro"), std::string::npos);
    ASSERT_EQ(a.Command(std::string("click Quill E2E ") + kNewButton), "ok");
    const auto menus = UntitledShown(a.Command("windows"));
    ASSERT_EQ(menus.size(), 1u) << "the new button's menu";
    ASSERT_EQ(a.Command("click " + menus[0] + " 80 13"), "ok");
    ASSERT_NE(
        Until(a, "windows", [](const std::string& w) { return w.find("\"QuillMsgTopWindow\"") != std::string::npos; })
            .find("QuillMsgTopWindow"),
        std::string::npos);
    EXPECT_EQ(a.Command("text " + name), "ok");
    EXPECT_EQ(a.Command("key 13"), "ok");
    ASSERT_EQ(
        Until(a, "windows", [](const std::string& w) { return w.find("\"QuillMsgTopWindow\"") == std::string::npos; })
            .find("QuillMsgTopWindow"),
        std::string::npos);
}

// The names of every macro of a stored library.
inline std::vector<std::u16string> StoredMacroNames(const std::string& dct) {
    std::vector<std::u16string> v;
    if (!load_macro_file(dct) || !g_pMacroRoot) return v;
    std::function<void(const CMyList*)> walk = [&](const CMyList* list) {
        if (!list) return;
        for (CMacroNode* n : list->Items<CMacroNode>()) {
            if (n->pData) v.emplace_back(n->pData->szName);
            walk(n->pChildren);
        }
    };
    walk(g_pMacroRoot->pChildren);
    free_macro_tree();
    return v;
}

// A receiver keyboard at the edge of its radio's reach: each answer from the 15th on (the start
// takes fewer) comes ms late.
inline std::string LateReceiverScenario(int ms) {
    std::string late;
    for (int n = 15; n < 400; ++n) late += (late.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(ms);
    return "[Elm 104R]\nFamily=moss\nVID=0x1209\nPID=0x0006\nCode=0x45,0x4C,0x4D,0x00,0x00,0x01\nLateAnswers=" + late +
           "\n";
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace e2e
