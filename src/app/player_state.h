#pragma once
// What the player remembers between runs that is no setting: the settings file is only ever
// read, so these go to a small state file of the player's own, the data folder's "state.ini".
// A missing or unreadable file remembers nothing; a value that cannot be written is lost.

#include <QRect>
#include <QString>

#include <optional>

// The data folder's "state.ini".
QString PlayerStateFile();

// The folder of the last recording opened, whether or not it still exists; empty when none.
QString LastOpenFolder();
void RememberOpenFolder(const QString &AFolder);

// Where the Open dialog starts: the folder of the last recording opened, else the movie folder
// setting (the data folder's "record" unless set), else the user's Videos folder, else home;
// the first of them that exists, so the dialog never takes a missing folder's name as a file
// name typed in.
QString OpenDialogStartFolder(const QString &AMovieSavePath);

// The playback speed chosen last (1 when none or unreadable); the caller snaps it to a listed one.
double RememberedSpeed();
void RememberSpeed(double ASpeed);

// Where the window was (its place and size, out of full screen) when it last closed; none before
// the first close or when unreadable.
std::optional<QRect> LastWindowPlace();
void RememberWindowPlace(const QRect &APlace);
