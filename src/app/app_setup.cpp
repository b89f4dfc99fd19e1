#include "app/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QToolTip>
#include <QTranslator>

QPalette DarkPalette() {
  // The window's own colours: #1E1E1E around the views, #3A374D for panels and buttons, and the
  // accent #0080C0 of a button under the mouse for what is selected.
  const QColor window(0x2A, 0x29, 0x33);
  const QColor base(0x1E, 0x1E, 0x1E);
  const QColor panel(0x3A, 0x37, 0x4D);
  const QColor text(0xE8, 0xE8, 0xE8);
  const QColor disabled(0x80, 0x80, 0x80);
  const QColor accent(0x00, 0x80, 0xC0);

  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, panel);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, panel);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(0xFF, 0x60, 0x60));
  p.setColor(QPalette::Light, panel.lighter(150));
  p.setColor(QPalette::Midlight, panel.lighter(125));
  p.setColor(QPalette::Mid, panel.darker(130));
  p.setColor(QPalette::Dark, base);
  p.setColor(QPalette::Shadow, QColor(0x0A, 0x0A, 0x0A));
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, accent.lighter(140));
  p.setColor(QPalette::LinkVisited, accent.lighter(110));
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Highlight, panel);
  return p;
}

void ApplyDarkStyle(QApplication &AApp) {
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) AApp.setStyle(fusion);
  const QPalette dark = DarkPalette();
  AApp.setPalette(dark);
  QToolTip::setPalette(dark);
  // The box of a check box or radio button is filled with Base, which on the dark dialogs is
  // darker than the dialog itself and edged darker still: a light box with a dark mark is seen.
  QPalette check = dark;
  check.setColor(QPalette::Base, QColor(0xE8, 0xE8, 0xE8));
  check.setColor(QPalette::Text, QColor(0x1E, 0x1E, 0x1E));
  check.setColor(QPalette::Window, QColor(0x2A, 0x29, 0x33));
  check.setColor(QPalette::Disabled, QPalette::Base, QColor(0x80, 0x80, 0x80));
  AApp.setPalette(check, "QCheckBox");
  AApp.setPalette(check, "QRadioButton");
}

// Qt 6's Korean catalogue lacks the file dialog's type column ("Folder"); the player's own
// catalogue carries them, and these marks keep them there.
namespace {
struct TMarkedText {
  const char *Source;
  const char *Comment;
};
[[maybe_unused]] const TMarkedText kFileTypeTexts[] = {
    QT_TRANSLATE_NOOP3("QAbstractFileIconProvider", "Folder", "All other platforms"),
    {QT_TRANSLATE_NOOP("QAbstractFileIconProvider", "File"), nullptr},
    QT_TRANSLATE_NOOP3("QAbstractFileIconProvider", "Shortcut", "All other platforms"),
};
}  // namespace

QStringList InstallTranslations(const QLocale &ALocale, QObject *AOwner) {
  QStringList loaded;
  const struct {
    const char *Name;
    QString Folder;
  } catalogues[] = {
      {"qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath)},
      {"corvella", QStringLiteral(":/i18n")},
  };
  for (const auto &c : catalogues) {
    auto *translator = new QTranslator(AOwner);
    if (translator->load(ALocale, QString::fromLatin1(c.Name), QStringLiteral("_"), c.Folder)) {
      QCoreApplication::installTranslator(translator);
      loaded << QString::fromLatin1(c.Name);
    } else {
      delete translator;
    }
  }
  return loaded;
}
