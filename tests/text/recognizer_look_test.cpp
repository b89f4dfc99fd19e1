// Not a test: prints what both recognition passes read on the picture named by
// CORVELLA_LOOK_IMAGE, for tuning how their readings are put together. Run it by hand with
// --gtest_also_run_disabled_tests.
#include "text/text_recognizer.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(RecognizerLook, DISABLED_PrintPasses) {
  const QImage image(qEnvironmentVariable("CORVELLA_LOOK_IMAGE"));
  ASSERT_FALSE(image.isNull());
  TTextRecognizer r;
  QString error;
  ASSERT_TRUE(r.Init(error));
  QList<TTextRecognizer::TWord> korean, english;
  r.ReadPasses(image, korean, english);
  for (const auto *pass : {&korean, &english})
    for (const TTextRecognizer::TWord &w : *pass)
      std::printf("%s %5.1f %4d %4d %4d %4d %s\n", pass == &korean ? "kor" : "eng", w.Confidence,
                  w.Box.x(), w.Box.y(), w.Box.width(), w.Box.height(), qPrintable(w.Text));
  std::printf("--\n%s\n", qPrintable(r.Recognize(image).Text));
}
