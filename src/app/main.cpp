// corvella-player: the meeting recording player. See --help.
#include "app/app_setup.h"
#include "app/fm_playmain.h"
#include "app/player_command.h"
#include "common/version.h"

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Qt ends the program when it cannot reach the display; one line says why, with exit status 1.
void ReportFatal(QtMsgType AType, const QMessageLogContext &, const QString &AMessage) {
  if (AType != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(AMessage));
    return;
  }
  std::fprintf(stderr, "corvella-player: %s\n", qPrintable(AMessage.section('\n', 0, 0)));
  std::_Exit(1);
}

// SIGINT and SIGTERM (Ctrl+C, the session ending) close the window as its close button does,
// so downloads stop and files close properly. The handler only writes to a pipe; the window
// thread reads it.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

void CloseOnSignals(QWidget *AWindow) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, AWindow);
  QObject::connect(notifier, &QSocketNotifier::activated, AWindow, [AWindow] {
    char c;
    while (::read(gSignalPipe[0], &c, 1) > 0) {
    }
    AWindow->close();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool HasDisplay() {
  // An explicit platform (offscreen, a VNC server, ...) knows its own display.
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
         !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication::setApplicationName("corvella-player");
  QCoreApplication::setApplicationVersion(kCorvellaVersion);
  QCoreApplication::setOrganizationName("BrantelSoft");
  TPlayerCommand command;
  {
    // The command line is read before any window exists, so --help, --version and mistakes
    // need no display.
    QCoreApplication core(argc, argv);
    command = ParsePlayerCommand(QCoreApplication::arguments());
  }
  if (!command.Error.isEmpty()) {
    std::fprintf(stderr, "corvella-player: %s\n", qPrintable(command.Error));
    return 2;
  }
  if (command.Help) {
    std::printf("%s", qPrintable(PlayerHelpText()));
    return 0;
  }
  if (command.Version) {
    std::printf("corvella-player %s\n", kCorvellaVersion);
    return 0;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "corvella-player: no display to show the window on (DISPLAY and "
                 "WAYLAND_DISPLAY are unset)\n");
    return 1;
  }

  qInstallMessageHandler(ReportFatal);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  QApplication::setWindowIcon(QIcon(":/icons/corvella-player.svg"));
  // Lets the desktop (Wayland in particular) match the window to its desktop entry.
  QGuiApplication::setDesktopFileName("corvella-player");

  ApplyDarkStyle(app);
  // Korean desktops made the recordings; their users get the player in Korean, Qt's own dialog
  // texts included.
  InstallTranslations(QLocale(), &app);

  TFM_PlayMain window;
  CloseOnSignals(&window);
  window.SetTls({command.IsStream && command.Stream.Tls, command.CaFile, command.Insecure});
  if (command.Insecure)
    std::fprintf(stderr,
                 "corvella-player: --insecure: TLS servers' certificates are not checked\n");
  // For this run only: the speed the user chooses in the window is the one kept for the next.
  if (command.Speed > 0) window.SetSpeed(command.Speed, false);
  if (command.IsStream) {
    window.SetHost(command.Stream.Host);
    window.SetPort(command.Stream.Port);
    window.SetDomain(command.Stream.Domain);
    window.SetStreamName(command.Stream.StreamName);
    window.SetIsStream(true);
  }
  window.show();
  if (!command.File.isEmpty()) {
    const QString file = command.File;
    QTimer::singleShot(0, &window, [&window, file] {
      if (window.OpenLocalFile(file))
        window.C_PlayClick();
      else
        std::fprintf(stderr, "corvella-player: %s\n", qPrintable(window.OpenError()));
    });
  }
  return app.exec();
}
