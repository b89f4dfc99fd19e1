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
}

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
