// CFileDialog: the open or save file question of the pages. A queued answer (tests and the
// automation channel fill the queue with a path, or cancel) is taken first; otherwise the desktop's
// file chooser asks (the GTK presenter's), modal for the owner inside the window layer's modal loop,
// so timers and repaints go on and the program's exit ends it as a cancel; without a chooser (the
// headless presenter) the question is cancelled. The filter is given as "name|pattern|..."; a
// default extension is added to a name without one; a save that would replace an existing file
// asks first (OFN_OVERWRITEPROMPT), after the extension is added. Each question (named by its
// caller: the same name is the same question wherever it is asked) opens in the folder of its own
// last choice in this run, else in the home folder; a suggested name with a folder opens there.
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/ui_types.h"

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;

class CFileDialog {
public:
    // open: an open question (else a save); defExt without the dot; fileName the suggested name;
    // question: the name of the question, whose last choice gives the folder it opens in.
    CFileDialog(bool open, const std::string& defExt, const std::string& fileName, DWORD flags,
                const std::string& filter, HWND owner = nullptr, const std::string& question = "");

    // IDOK with a path, or IDCANCEL.
    INT_PTR DoModal();
    // The chosen path, the default extension added to a name that has none.
    std::string GetPathName() const { return m_path; }
    // The file name without folder and extension.
    std::string GetFileTitle() const;
    // The folder the question opens in: the folder of the suggested name when it has one, else of
    // this question's last choice in this run, else the home folder.
    std::string InitialFolder() const;

    bool m_bOpen;
    std::string m_strDefExt;
    std::string m_strFileName;
    DWORD m_dwFlags;
    std::string m_strFilter;
    HWND m_hOwner;
    std::string m_strQuestion;

private:
    std::string m_path;
};

namespace ui {
// Queues the answer of the next file question: a path, or none for cancel.
void QueueFileDialogAnswer(std::optional<std::string> path);
// Drops every queued answer.
void ClearFileDialogAnswers();
// The automation command "filedialog <path>|cancel|last": queues the answer of the next file
// question; "last" answers the last question asked (also one a queued answer took), `ok open|save
// "<title>" accept="<button>" cancel="<button>" filters="<name>","<name>"...` (its chooser's title,
// the texts of its two buttons and the names of the file types it offers, `"` and `\` escaped with
// `\`), or `error: no file question`.
std::string RunFileDialogCommand(const std::string& args);
void AddFileDialogAutomationCommand();
// Forgets the last choice of every question (the next ones open in the home folder).
void ForgetFileDialogFolders();

// The texts of the questions: the chooser's title for an open and for a save, the title and text
// of the question before a save replaces a file (each %s in it stands for the file's name), and the
// chooser's buttons: the open's and the save's accepting button and the cancel.
struct FileDialogTexts {
    std::string open = "Open";
    std::string saveAs = "Save As";
    std::string replaceTitle = "Confirm Save As";
    std::string replace = "%s already exists.\nDo you want to replace it?";
    std::string openButton = "Open";
    std::string saveButton = "Save";
    std::string cancelButton = "Cancel";
};
// Where each question takes its texts when it is asked (the program's language); without a source,
// or for a text the source leaves empty, the English ones above.
void SetFileDialogTextSource(std::function<FileDialogTexts()> source);
// The texts the next question shows.
FileDialogTexts CurrentFileDialogTexts();
}  // namespace ui
