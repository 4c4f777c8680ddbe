// The file-naming dialog: Qt's own (not the desktop's), so that it looks
// and behaves the same everywhere and a test can answer it as a user does.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

#include "event_loop.h"
#include "userint.h"

using namespace kxui::detail;

namespace {

// "CSV file (*.csv *.txt)" -> "csv"; "" when the kind names no suffix.
QString first_suffix(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

int FileSelectPopup(const char* directory, const char* file, const char* filters, const char* title, char* path,
                    std::size_t capacity) {
    if (path == nullptr || capacity == 0) return UI_ERR_VALUE;
    path[0] = '\0';
    ensure_application();
    const QString dir = QString::fromUtf8(directory && *directory ? directory : ".");
    QFileDialog dialog(QApplication::activeWindow(), QString::fromUtf8(title ? title : ""), dir,
                       QString::fromUtf8(filters ? filters : ""));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (file && *file) dialog.selectFile(QString::fromUtf8(file));
    dialog.setDefaultSuffix(first_suffix(dialog.selectedNameFilter()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(first_suffix(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return VAL_NO_FILE_SELECTED;
    const QString chosen = QDir::cleanPath(dialog.selectedFiles().front());
    const QByteArray bytes = QFile::encodeName(chosen);
    if (static_cast<std::size_t>(bytes.size()) >= capacity) return VAL_NO_FILE_SELECTED;
    std::memcpy(path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    path[bytes.size()] = '\0';
    return QFileInfo::exists(chosen) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}
