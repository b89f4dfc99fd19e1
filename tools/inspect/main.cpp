// corvella-inspect: shows what the player reads from a recording, as JSON for people and scripts,
// and extracts single images and composed screens. See --help.
#include "reader/cv_reader.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

const char *const kUsage =
    "Prints what the player reads from a recording (FILE is any of BASE.icm, BASE.screen and\n"
    "BASE.voice) as one JSON object: header, play length, voice format and every frame.\n"
    "The play length (play_length, ms) is the later of the index's end (its last record or\n"
    "its end record) and the voice's end (its start on the screen's time + its length).\n"
    "\n"
    "With one of the options below it prints or writes only that:\n"
    "  --frame-of T                 the screen frame due at play time T (ms), -1 for none\n"
    "  --members-at T               the member list in force at tick T, as a JSON array (null\n"
    "                               when none)\n"
    "  --compose NICK --index I --out FILE.png\n"
    "                               NICK's full screen at frame I, as the player composes it\n"
    "                               after a seek, as a PNG\n"
    "  --image I --out FILE         the JPEG bytes of screen frame I\n"
    "\n"
    "Exit status: 0 done, 1 the recording does not open or the data cannot be read, 2 usage.";

[[noreturn]] void Fail(int ACode, const QString &AMessage) {
  std::fprintf(stderr, "corvella-inspect: %s\n", qPrintable(AMessage));
  std::exit(ACode);
}

void Print(const QByteArray &AText) {
  std::fwrite(AText.constData(), 1, size_t(AText.size()), stdout);
  std::fputc('\n', stdout);
}

quint32 TimeValue(const QCommandLineParser &AParser, const QString &AName) {
  bool ok = false;
  const uint v = AParser.value(AName).toUInt(&ok, 10);
  if (!ok)
    Fail(2, QString("--%1: expected milliseconds, got '%2'").arg(AName, AParser.value(AName)));
  return v;
}

int IndexValue(const QCommandLineParser &AParser, const QString &AName, const TCVReader &AReader) {
  bool ok = false;
  const int v = AParser.value(AName).toInt(&ok, 10);
  if (!ok || v < 0 || v > AReader.MaxAvailableIndex())
    Fail(2, QString("--%1: expected a frame index from 0 to %2, got '%3'")
                .arg(AName)
                .arg(AReader.MaxAvailableIndex())
                .arg(AParser.value(AName)));
  return v;
}

QJsonObject FrameJson(const TFrameItem &AItem) {
  QJsonObject o;
  o["kind"] = AItem.Kind();
  o["tick"] = double(AItem.Tick());
  if (const auto *s = dynamic_cast<const TScreenItem *>(&AItem)) {
    o["nick"] = s->NickName();
    o["left"] = s->Left();
    o["top"] = s->Top();
    o["width"] = s->Width();
    o["height"] = s->Height();
    o["screen_width"] = s->ScreenWidth();
    o["screen_height"] = s->ScreenHeight();
    o["mobile"] = s->IsMobile();
    o["full"] = s->IsFull();
    o["position"] = double(s->Position());
    o["image_size"] = s->ImageSize();
  } else if (const auto *c = dynamic_cast<const TControlItem *>(&AItem)) {
    o["nick"] = c->NickName();
    o["x"] = c->Left();
    o["y"] = c->Top();
    o["cursor"] = c->Cursor();
  } else if (const auto *m = dynamic_cast<const TMemberItem *>(&AItem)) {
    o["members"] = QJsonArray::fromStringList(m->MemberList());
  }
  return o;
}

QJsonObject RecordingJson(const TCVReader &AReader) {
  QJsonObject o;
  o["caption"] = AReader.Caption();
  o["index_file"] = AReader.IndexFile();
  o["screen_file"] = AReader.ScreenFile();
  o["voice_file"] = AReader.VoiceFile();
  o["create_time"] = AReader.CreateTime();
  o["domain"] = AReader.Domain();
  o["room_name"] = AReader.RoomName();
  o["screen_start"] = double(AReader.ScreenStart());
  o["voice_start"] = double(AReader.VoiceStart());
  o["screen_version"] = AReader.ScreenVersion();
  o["voice_version"] = AReader.VoiceVersion();
  o["voice_start_time"] = double(AReader.VoiceStartTime());
  o["play_length"] = double(AReader.PlayLength());
  o["voice_info"] = AReader.VoiceInfo();
  QJsonArray frames;
  for (const auto &item : AReader.FrameList()) frames.append(FrameJson(*item));
  o["frames"] = frames;
  return o;
}

bool WriteFile(const QString &AFileName, const QByteArray &AData) {
  QFile f(AFileName);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(AData) == AData.size() &&
         f.flush();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("corvella-inspect");
  QCoreApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(kUsage);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {"frame-of", "Print the screen frame due at play time T.", "T"},
      {"members-at", "Print the member list in force at tick T.", "T"},
      {"compose", "Write NICK's composed screen (with --index and --out).", "NICK"},
      {"index", "Frame index for --compose.", "I"},
      {"image", "Write the JPEG bytes of screen frame I (with --out).", "I"},
      {"out", "Output file of --compose and --image.", "FILE"},
  });
  parser.addPositionalArgument("FILE", "Any file of the recording: BASE.icm, .screen or .voice.");
  if (!parser.parse(QCoreApplication::arguments())) Fail(2, parser.errorText());
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    std::printf("%s", qPrintable(parser.helpText()));
    return 0;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() != 1) Fail(2, "expected one recording file (see --help)");
  int modes = 0;
  for (const char *name : {"frame-of", "members-at", "compose", "image"})
    if (parser.isSet(name)) ++modes;
  if (modes > 1) Fail(2, "--frame-of, --members-at, --compose and --image exclude each other");
  if (parser.isSet("compose") && (!parser.isSet("index") || !parser.isSet("out")))
    Fail(2, "--compose needs --index and --out");
  if (parser.isSet("image") && !parser.isSet("out")) Fail(2, "--image needs --out");
  if (!parser.isSet("compose") && parser.isSet("index")) Fail(2, "--index goes with --compose");
  if (!parser.isSet("compose") && !parser.isSet("image") && parser.isSet("out"))
    Fail(2, "--out goes with --compose or --image");

  // The times are checked before the recording is read, so a usage error is reported as one.
  std::optional<quint32> frameOf, membersAt;
  if (parser.isSet("frame-of")) frameOf = TimeValue(parser, "frame-of");
  if (parser.isSet("members-at")) membersAt = TimeValue(parser, "members-at");

  const QString fileName = files.front();
  auto reader = std::make_unique<TCVReader>();
  if (!reader->OpenLocal(fileName)) Fail(1, reader->OpenError());

  if (frameOf) {
    Print(QByteArray::number(reader->FrameOfPlayTime(*frameOf)));
  } else if (membersAt) {
    const TMemberItem *members = reader->GetSSMembers(*membersAt);
    Print(members ? QJsonDocument(QJsonArray::fromStringList(members->MemberList()))
                        .toJson(QJsonDocument::Compact)
                  : QByteArray("null"));
  } else if (parser.isSet("compose")) {
    const int index = IndexValue(parser, "index", *reader);
    const auto picture = reader->MakeFullScreen(parser.value("compose"), index, -1, 60000);
    if (!picture) Fail(1, "the screen cannot be composed: an image cannot be read");
    if (picture->isNull()) {
      const QString nick = parser.value("compose");
      bool any = false;
      for (int i = 0; i <= index && !any; ++i) {
        const auto *s = dynamic_cast<const TScreenItem *>(reader->FrameList()[size_t(i)].get());
        any = s && s->NickName() == nick;
      }
      Fail(1,
           any ? QString("nothing to compose: no image of %1 up to frame %2 can be drawn")
                     .arg(nick)
                     .arg(index)
               : QString("nothing to compose: no image of %1 up to frame %2").arg(nick).arg(index));
    }
    if (!picture->save(parser.value("out"), "PNG"))
      Fail(1, QString("%1: cannot be written").arg(parser.value("out")));
  } else if (parser.isSet("image")) {
    const int index = IndexValue(parser, "image", *reader);
    reader->MoveFrame(index);
    if (!dynamic_cast<const TScreenItem *>(reader->Frame()))
      Fail(2, QString("--image: frame %1 is not a screen record").arg(index));
    const auto frame = reader->ReadFrame();
    if (!frame) Fail(1, QString("the image of frame %1 cannot be read").arg(index));
    if (static_cast<const TScreenItem &>(*frame).Stream().isEmpty())
      Fail(1, QString("the image of frame %1 is an empty block").arg(index));
    if (!WriteFile(parser.value("out"), static_cast<const TScreenItem &>(*frame).Stream()))
      Fail(1, QString("%1: cannot be written").arg(parser.value("out")));
  } else {
    Print(QJsonDocument(RecordingJson(*reader)).toJson(QJsonDocument::Compact));
  }
  return 0;
}
