#include "platform/ui/file_dialog.h"

#include <deque>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/automation.h"

namespace {

std::mutex& QueueLock() {
    static std::mutex m;
    return m;
}
std::deque<std::optional<std::string>>& Queue() {
    static std::deque<std::optional<std::string>> q;
    return q;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::string RunFileDialogCommand(const std::string& args) {
    const size_t b = args.find_first_not_of(' '), e = args.find_last_not_of(' ');
    const std::string a = b == std::string::npos ? std::string() : args.substr(b, e - b + 1);
    if (a.empty()) return "error: filedialog <path>|cancel";
    if (a == "cancel")
        QueueFileDialogAnswer(std::nullopt);
    else
        QueueFileDialogAnswer(a);
    return "ok";
}

void AddFileDialogAutomationCommand() { AddAutomationCommand("filedialog", &RunFileDialogCommand); }

}  // namespace ui

CFileDialog::CFileDialog(bool open, const std::string& defExt, const std::string& fileName, DWORD flags,
                         const std::string& filter, HWND owner)
    : m_bOpen(open),
      m_strDefExt(defExt),
      m_strFileName(fileName),
      m_dwFlags(flags),
      m_strFilter(filter),
      m_hOwner(owner) {}

INT_PTR CFileDialog::DoModal() {
    std::optional<std::string> answer;
    {
        std::lock_guard<std::mutex> g(QueueLock());
        if (!Queue().empty()) {
            answer = std::move(Queue().front());
            Queue().pop_front();
        }
    }
    if (!answer || answer->empty()) return IDCANCEL;
    std::string path = *answer;
    if (!m_strDefExt.empty() && BaseName(path).find('.') == std::string::npos) path += "." + m_strDefExt;
    if (!m_bOpen && (m_dwFlags & OFN_OVERWRITEPROMPT) && base::FileSize(path) >= 0) {
        const std::string text = BaseName(path) + " already exists.\nDo you want to replace it?";
        if (base::ShowMessage(text, "Confirm Save As", MB_YESNO) != IDYES) return IDCANCEL;
    }
    m_path = path;
    return IDOK;
}

std::string CFileDialog::GetFileTitle() const {
    std::string name = BaseName(m_path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
