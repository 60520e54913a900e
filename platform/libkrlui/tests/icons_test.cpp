// The icon resource: every ":/images/" name the GUI sources use is in the icon table and
// loads, and every row of the table made an image.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace {

// Reads the icon names from the table and compares them with the image names found in the GUI
// sources. Each table row has to load as a pixmap, and each name matched in a source has to be in
// the table and load. Both the table and the sources are read from the source tree at run time.
QSet<QString> TableNames() {
  QSet<QString> names;
  QFile table(QStringLiteral(CORVANTILE_SOURCE_DIR "/data/gui/icons.tsv"));
  // An unreadable table gives an empty set, which the size check in the test turns into a failure.
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) return names;
  QTextStream in(&table);
  while (!in.atEnd()) {
    const QString row = in.readLine();
    // The name is the text before the first tab; blank lines and lines starting with # are
    // skipped.
    if (!row.isEmpty() && !row.startsWith(QLatin1Char('#'))) names.insert(row.section(QLatin1Char('\t'), 0, 0));
  }
  return names;
}

TEST(Icons, EveryNameUsedInTheSourcesIsInTheTableAndLoads) {
  const QSet<QString> table = TableNames();
  ASSERT_GT(table.size(), 100);
  for (const QString& name : table) {
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/") + name).isNull()) << name.toStdString() << " does not load";
  }
  // Captures the bare file name, "connect_48px.png" from ":/images/connect_48px.png". A name put
  // together at run time does not match.
  const QRegularExpression used(QStringLiteral(":/images/([A-Za-z0-9_-]+\\.png)"));
  int uses = 0;
  for (const char* dir : {"platform/libkrlui", "corvantile/libpanes", "corvantile/libclient", "corvantile/corvanc",
                          "corvantile/corvann"}) {
    QDirIterator it(QStringLiteral(CORVANTILE_SOURCE_DIR "/") + QString::fromUtf8(dir),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // This source spells the prefix only to search for it.
      if (path.endsWith(QStringLiteral("icons_test.cpp"))) continue;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      const QString text = QString::fromUtf8(file.readAll());
      for (auto match = used.globalMatch(text); match.hasNext();) {
        const QString name = match.next().captured(1);
        ++uses;
        EXPECT_TRUE(table.contains(name)) << path.toStdString() << " uses :/images/" << name.toStdString()
                                          << ", which data/gui/icons.tsv does not list";
        EXPECT_FALSE(QPixmap(QStringLiteral(":/images/") + name).isNull()) << name.toStdString();
      }
    }
  }
  EXPECT_GT(uses, 0) << "no source uses an icon: the scan looked in the wrong place";
}

}  // namespace
