#pragma once
// What the player's application gets before its window is made: one dark look for every window
// and dialog, and the texts in the user's language, Qt's own (dialogs, buttons) beside ours.

#include <QLocale>
#include <QPalette>
#include <QStringList>

class QApplication;
class QObject;

// The dark palette of the whole program, in the colours of the main window.
QPalette DarkPalette();
// Qt's Fusion style with DarkPalette, for the application and its tooltips: every widget the
// window does not colour itself (dialogs, scroll bars, menus) matches the dark window.
void ApplyDarkStyle(QApplication &AApp);

// Installs the catalogues for ALocale: Qt's own ("qtbase", from Qt's translations folder) and
// the program's (":/i18n"). The translators are children of AOwner. Returns the names of the
// catalogues that loaded ("qtbase", "corvella"); a language without a catalogue stays English.
QStringList InstallTranslations(const QLocale &ALocale, QObject *AOwner);
