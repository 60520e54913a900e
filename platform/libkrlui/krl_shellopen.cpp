// Shell open: the path checks, then one call of the UI services' OpenUrl.
#include "libkrlui/krl_shellopen.h"

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libkrlui/krl_uiservices.h"

namespace {

// "//host/share[/more]" or "\\host\share[\more]" (one kind of separator throughout) as
// smb://host/share[/more]; no empty, "." or ".." part and a plain host name.
int ParseNetworkName(const QString& text, QUrl* url) {
  QChar sep;
  if (text.startsWith(QStringLiteral("//"))) {
    sep = QLatin1Char('/');
  } else if (text.startsWith(QStringLiteral("\\\\"))) {
    sep = QLatin1Char('\\');
  } else {
    return 0;
  }
  const QChar other = sep == QLatin1Char('/') ? QLatin1Char('\\') : QLatin1Char('/');
  const QString rest = text.mid(2);
  // Mixed separators are refused: "//host/a\b" fails here, because its rest holds a backslash.
  if (rest.contains(other)) return 0;
  const QStringList parts = rest.split(sep);
  // "//host" alone gives one part; a share is required as the second.
  if (parts.size() < 2) return 0;
  for (const QString& part : parts) {
    // A trailing separator is refused too: "//host/share/" splits into "host", "share" and an
    // empty part.
    if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..")) return 0;
    for (QChar c : part) {
      if (c.unicode() < 0x20 || c == QLatin1Char('%')) return 0;
    }
  }
  // The host is held to a narrower set than the path parts, so a ":" for a port or an "@" for a
  // user name cannot reach setHost().
  for (QChar c : parts[0]) {
    if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_'))) return 0;
  }
  QUrl result;
  result.setScheme(QStringLiteral("smb"));
  result.setHost(parts[0]);
  result.setPath(QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/')));
  if (!result.isValid()) return 0;
  *url = result;
  return 1;
}

int Refuse(QString* refusal, u32* error, const char* text, u32 code) {
  *refusal = QString::fromUtf8(text);
  *error = code;
  return 0;
}

int Open(const char* path, u32* error, QWidget* parent, const char* caller) {
  QUrl url;
  QString refusal;
  u32 code = 0;
  if (KRL_ResolveShellTarget(path, &url, &refusal, &code) && KRL_GetUiServices()->OpenUrl(url)) return 1;
  // The resolver stores a code with each refusal, so zero here means that it accepted the path and
  // OpenUrl() returned 0.
  if (code == 0) {
    code = DRX_ERR_NOT_SUPPORTED;
    refusal = QStringLiteral("No application opens this item.");
  }
  // Written on failure only; after a success the caller's variable keeps its old value.
  if (error != nullptr) *error = code;
  DRX_Report()(4, "%s: not opened - %s", caller, refusal.toUtf8().constData());
  KRL_MessageBox(parent, refusal);
  return 0;
}

}  // namespace

int KRL_ResolveShellTarget(const char* path, QUrl* url, QString* refusal, u32* error) {
  u32 unused = 0;
  // Lets Refuse() write the code unconditionally. `url` and `refusal` have no such substitute and
  // must not be null.
  if (error == nullptr) error = &unused;
  const QString text = QString::fromUtf8(path != nullptr ? path : "");
  if (ParseNetworkName(text, url)) return 1;
  // A text that looks like a network name but is not a plain one is never taken locally.
  if (!text.startsWith(QLatin1Char('/')) || text.startsWith(QStringLiteral("//")))
    return Refuse(refusal, error, "This is neither a local path nor a network name.", DRX_ERR_INVALID_ARGUMENT);
  // The real path: every link followed, so the checks below see what would be opened.
  std::string real;
  tagDRX_FILE_INFO info;
  u32 code = 0;
  // The file information is read only once the path is resolved; `code` holds the error of
  // whichever call failed.
  if (!DRX_ResolvePath(path, &real, &code) || !DRX_GetFileInfo(real.c_str(), DRX_FILEINFO_BASIC, &info, &code)) {
    // A failure that left no code is treated as a missing file, so a refusal does not go out with
    // code 0.
    return code == DRX_ERR_NOT_FOUND || code == 0 ? Refuse(refusal, error, "File does not exist.", DRX_ERR_NOT_FOUND)
                                                  : Refuse(refusal, error, "The file cannot be read.", code);
  }
  // Directories skip these checks: on them the execute bits mean permission to enter, not a
  // program.
  if (!info.isDirectory) {
    // What is neither a directory nor a regular file, such as a pipe or a device, is reported as
    // missing.
    if (!DRX_IsRegularFile(info)) return Refuse(refusal, error, "File does not exist.", DRX_ERR_NOT_FOUND);
    // The suffix is taken from the resolved path, so a link named "notes.txt" that leads to
    // "App.DESKTOP" is refused as well.
    const bool launcher = QString::fromUtf8(real.c_str()).endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive);
    // One execute bit of owner, group or others is enough: mode 0744 & 0111 gives 0100 and is
    // refused, 0644 gives 0 and passes.
    if ((info.mode & 0111) != 0 || launcher)
      return Refuse(refusal, error, "The file is a program or a launcher and is not opened.", DRX_ERR_ACCESS_DENIED);
  }
  *url = QUrl::fromLocalFile(QString::fromUtf8(real.c_str()));
  // The URL was built from the resolved path that the checks looked at, not from the caller's
  // text.
  return 1;
}

int DRX_ShellExecute(const char* path, const char* /*parameters*/, u32* error, QWidget* parent) {
  return Open(path, error, parent, "DRX_ShellExecute");
}

int DRX_ShellExecuteEx(const char* file, const char* /*parameters*/, const char* /*directory*/, int /*showMode*/,
                       u32* error, QWidget* parent) {
  return Open(file, error, parent, "DRX_ShellExecuteEx");
}
