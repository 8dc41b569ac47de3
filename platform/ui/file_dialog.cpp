/*
 * Turns an open or save question into a path, or a cancel. DoModal records the question, takes the
 * oldest queued answer if there is one and otherwise asks the desktop's chooser. It then completes
 * the extension, confirms an overwrite and remembers the folder, from which InitialFolder starts
 * the next question of the same name. Queued answers, folders, the last question and the text
 * source share one lock, which is released before a chooser, a message box or the text source
 * runs.
 */
#include "platform/ui/file_dialog.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/xdg.h"
#include "platform/ui/automation.h"
#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"

namespace {

// Guards the four function-local statics below. It is not recursive, so code holding it must not
// call InitialFolder, CurrentFileDialogTexts or QueueFileDialogAnswer, which take it themselves.
std::mutex& QueueLock() {
    static std::mutex m;
    return m;
}
// Prepared answers, used first in, first out, one per DoModal; nullopt stands for a cancel.
std::deque<std::optional<std::string>>& Queue() {
    static std::deque<std::optional<std::string>> q;
    return q;
}

// The folder of each question's last choice, by the question's name.
std::map<std::string, std::string>& LastFolders() {
    static std::map<std::string, std::string> m;
    return m;
}

// The last question asked (answered from the queue or not): its kind and its chooser's title.
struct LastQuestion {
    bool asked = false;
    bool open = false;
    std::string title, accept, cancel;
    std::vector<std::string> filters;  // the names of the file types
};
// Returns a reference into shared state, so callers hold QueueLock for as long as they use it.
LastQuestion& Last() {
    static LastQuestion q;
    return q;
}

std::function<ui::FileDialogTexts()>& TextSource() {
    static std::function<ui::FileDialogTexts()> source;
    return source;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "name|pattern|name|pattern|" as name and pattern pairs; a last name without pattern is dropped.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter) {
    // "Text|*.txt|All|*" splits into four parts and gives (Text, *.txt) and (All, *). A closing
    // bar adds no empty part, because the loop stops once at reaches the end.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < filter.size()) {
        size_t bar = filter.find('|', at);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(at, bar - at));
        at = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> v;
    // A pair with an empty half is skipped whole, so the pairs after it stay aligned.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].empty() && !parts[i + 1].empty()) v.emplace_back(parts[i], parts[i + 1]);
    return v;
}

// Asks the desktop's chooser (when the presenter has one) inside a modal loop of the window layer,
// so timers, repaints and the automation channel go on; the owner is disabled meanwhile. A loop
// ended from outside (the program's exit) closes the chooser as a cancel. False: no chooser.
bool AskDesktop(const CFileDialog& d, std::optional<std::string>* answer) {
    ui::Presenter* presenter = ui::detail::S().presenter;
    if (!presenter) return false;
    HWND owner = d.m_hOwner ? GetAncestorRoot(d.m_hOwner) : ui::GetMainWindow();
    ui::FileChooserRequest req;
    req.open = d.m_bOpen;
    const ui::FileDialogTexts texts = ui::CurrentFileDialogTexts();
    req.title = d.m_bOpen ? texts.open : texts.saveAs;
    req.acceptButton = d.m_bOpen ? texts.openButton : texts.saveButton;
    req.cancelButton = texts.cancelButton;
    if (!d.m_bOpen) {
        req.currentName = BaseName(d.m_strFileName);
        // A suggested name without a dot gets the default extension: "report" with "txt" is
        // offered as "report.txt".
        if (!req.currentName.empty() && !d.m_strDefExt.empty() && req.currentName.find('.') == std::string::npos)
            req.currentName += "." + d.m_strDefExt;
    }
    req.currentFolder = d.InitialFolder();
    req.filters = ParseFilter(d.m_strFilter);
    req.owner = owner;
    // The modal loop's own window: hidden, owned by the owner, never shown.
    CWnd anchor;
    if (!anchor.CreateEx(0, "", WS_POPUP, RECT{0, 0, 1, 1}, owner, 0)) return false;
    const HWND loop = anchor.m_hWnd;
    bool answered = false;
    // The callback writes to this frame's answered and to the caller's answer, so it must not run
    // after this function has returned. It may run before StartFileChooser returns; answered is
    // then already true and the loop below is skipped.
    if (!presenter->StartFileChooser(req, [&answered, answer, loop](std::optional<std::string> path) {
            answered = true;
            *answer = std::move(path);
            ui::EndModalLoop(loop, IDOK);
        })) {
        anchor.DestroyWindow();
        return false;
    }
    // An owner that was already disabled, for instance by an outer modal loop, must stay so
    // afterwards; only one disabled here is enabled again.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
    if (!answered) ui::RunModalLoop(loop);
    if (!answered) {
        presenter->CancelFileChooser();
        answer->reset();
    }
    // The owner may have been destroyed while the loop ran.
    if (ownerWasEnabled && IsWindow(owner)) ::EnableWindow(owner, TRUE);
    anchor.DestroyWindow();
    return true;
}

}  // namespace

namespace ui {

void QueueFileDialogAnswer(std::optional<std::string> path) {
    std::lock_guard<std::mutex> g(QueueLock());
    Queue().push_back(std::move(path));
}

void ClearFileDialogAnswers() {
    std::lock_guard<std::mutex> g(QueueLock());
    Queue().clear();
}

// Surrounding spaces are trimmed and inner ones kept, so a path may contain spaces. "last" and
// "cancel" are reserved words; other text is queued as a path without being checked.
std::string RunFileDialogCommand(const std::string& args) {
    const size_t b = args.find_first_not_of(' '), e = args.find_last_not_of(' ');
    const std::string a = b == std::string::npos ? std::string() : args.substr(b, e - b + 1);
    if (a.empty()) return "error: filedialog <path>|cancel|last";
    if (a == "last") {
        std::lock_guard<std::mutex> g(QueueLock());
        const LastQuestion& q = Last();
        if (!q.asked) return "error: no file question";
        // Escapes quotes and backslashes so that a reader can tell where each text ends: a"b
        // becomes "a\"b".
        auto quoted = [](const std::string& text) {
            std::string out = "\"";
            for (char c : text) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            return out + "\"";
        };
        std::string a = std::string("ok ") + (q.open ? "open" : "save") + " " + quoted(q.title) +
                        " accept=" + quoted(q.accept) + " cancel=" + quoted(q.cancel) + " filters=";
        for (size_t i = 0; i < q.filters.size(); ++i) a += (i ? "," : "") + quoted(q.filters[i]);
        return a;
    }
    if (a == "cancel")
        QueueFileDialogAnswer(std::nullopt);
    else
        QueueFileDialogAnswer(a);
    return "ok";
}

void AddFileDialogAutomationCommand() { AddAutomationCommand("filedialog", &RunFileDialogCommand); }

void ForgetFileDialogFolders() {
    std::lock_guard<std::mutex> g(QueueLock());
    LastFolders().clear();
}

void SetFileDialogTextSource(std::function<FileDialogTexts()> source) {
    std::lock_guard<std::mutex> g(QueueLock());
    TextSource() = std::move(source);
}

FileDialogTexts CurrentFileDialogTexts() {
    std::function<FileDialogTexts()> source;
    {
        // Only the copy is made under the lock. The source is called after its release, so it may
        // itself use functions that take the lock.
        std::lock_guard<std::mutex> g(QueueLock());
        source = TextSource();
    }
    const FileDialogTexts english;
    if (!source) return english;
    FileDialogTexts t = source();
    // Pairs each text with its default by pointer, so the assignment changes t itself; a source
    // may leave any of these texts empty.
    for (auto [text, fallback] :
         {std::pair{&t.open, &english.open}, std::pair{&t.saveAs, &english.saveAs},
          std::pair{&t.replaceTitle, &english.replaceTitle}, std::pair{&t.replace, &english.replace},
          std::pair{&t.openButton, &english.openButton}, std::pair{&t.saveButton, &english.saveButton},
          std::pair{&t.cancelButton, &english.cancelButton}})
        if (text->empty()) *text = *fallback;
    return t;
}

}  // namespace ui

CFileDialog::CFileDialog(bool open, const std::string& defExt, const std::string& fileName, DWORD flags,
                         const std::string& filter, HWND owner, const std::string& question)
    : m_bOpen(open),
      m_strDefExt(defExt),
      m_strFileName(fileName),
      m_dwFlags(flags),
      m_strFilter(filter),
      m_hOwner(owner),
      m_strQuestion(question) {}

std::string CFileDialog::InitialFolder() const {
    // A folder in the proposed name wins over the remembered one: "/docs/a.txt" starts in "/docs".
    // With neither, the home folder is used.
    if (const size_t slash = m_strFileName.find_last_of('/'); slash != std::string::npos && slash > 0)
        return m_strFileName.substr(0, slash);
    {
        std::lock_guard<std::mutex> g(QueueLock());
        const auto it = LastFolders().find(m_strQuestion);
        if (it != LastFolders().end()) return it->second;
    }
    return base::HomeDir();
}

INT_PTR CFileDialog::DoModal() {
    std::optional<std::string> answer;
    bool queued = false;
    // Fetched before the lock is taken, because CurrentFileDialogTexts locks the same mutex.
    const ui::FileDialogTexts texts = ui::CurrentFileDialogTexts();
    {
        std::lock_guard<std::mutex> g(QueueLock());
        // Recorded before any answer is sought, so "filedialog last" can report the question even
        // while the chooser is still open.
        Last() = LastQuestion{true,
                              m_bOpen,
                              m_bOpen ? texts.open : texts.saveAs,
                              m_bOpen ? texts.openButton : texts.saveButton,
                              texts.cancelButton,
                              {}};
        for (const auto& [name, patterns] : ParseFilter(m_strFilter)) Last().filters.push_back(name);
        if (!Queue().empty()) {
            answer = std::move(Queue().front());
            Queue().pop_front();
            queued = true;
        }
    }
    // The result can be ignored: without a chooser, answer stays empty and the next line returns
    // IDCANCEL.
    if (!queued) AskDesktop(*this, &answer);
    if (!answer || answer->empty()) return IDCANCEL;
    std::string path = *answer;
    // Only the last path component is searched for a dot, so "/a.b/report" with "txt" still
    // becomes "/a.b/report.txt".
    if (!m_strDefExt.empty() && BaseName(path).find('.') == std::string::npos) path += "." + m_strDefExt;
    // Checked after the extension is added, so the prompt concerns the file that will really be
    // named. A size of 0 or more counts as existing, so empty files prompt too.
    if (!m_bOpen && (m_dwFlags & OFN_OVERWRITEPROMPT) && base::FileSize(path) >= 0) {
        // The name goes in where the text says, never through a format.
        std::string text;
        const std::string& pattern = texts.replace;
        for (size_t at = 0; at < pattern.size();) {
            // Each "%s" is replaced, and the inserted name is not scanned again, so a file name
            // containing "%s" appears unchanged.
            if (pattern.compare(at, 2, "%s") == 0) {
                text += BaseName(path);
                at += 2;
            } else {
                text += pattern[at++];
            }
        }
        if (base::ShowMessage(text, texts.replaceTitle, MB_YESNO) != IDYES) return IDCANCEL;
    }
    m_path = path;
    if (const size_t slash = path.find_last_of('/'); slash != std::string::npos) {
        std::lock_guard<std::mutex> g(QueueLock());
        // Reached only for accepted paths, queued ones included. "/docs/a.txt" stores "/docs"; for
        // "/a.txt" the slash is at 0 and "/" is stored instead of an empty string.
        LastFolders()[m_strQuestion] = slash ? path.substr(0, slash) : "/";
    }
    return IDOK;
}

std::string CFileDialog::GetFileTitle() const {
    std::string name = BaseName(m_path);
    // Only the last extension goes: "a.tar.gz" gives "a.tar". A leading dot is part of the name,
    // so ".profile" stays whole.
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
