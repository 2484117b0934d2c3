/*
 * Checks the pictures module by rendering each pixmap to a QImage and counting pixels. Each
 * command image is asked for in four variants, chosen by the two flags of CommandImage, and must
 * be 16 by 16, have some drawing on it, be gray in its gray variants and differ from every other
 * image. The marks, state images, splash and program icon are checked by size and by their colour.
 * The sheet slot draws everything into one PNG for a person to inspect, and runs only when its
 * environment variable is set.
 */
#include "resources/pictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// A pixel counts as drawn only when its alpha is above 128, so faint edges are left out. A 16 by
// 16 picture has 256 pixels, so the later check of more than 20 asks for about 8 percent of them.
int OpaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

// A drawn pixel counts as coloured when red and green, or green and blue, differ by more than 60.
// For example (200, 40, 40) counts because 200 - 40 = 160, and no shade of gray ever counts.
int ColouredPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qAlpha(p) > 128 && (std::abs(qRed(p) - qGreen(p)) > 60 || std::abs(qGreen(p) - qBlue(p)) > 60);
        }
    return count;
}

// Fully transparent pixels are skipped, so gray here means that every visible pixel has three
// equal channels.
bool IsGray(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 0 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)))
                return false;
        }
    return true;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private slots:
    void commandImages_data();
    void commandImages();
    void marksAndStates();
    void sheet();
};

void TestPictures::commandImages_data()
{
    QTest::addColumn<int>("image");
    for (int i = 0; i < pictures::kCommandImages; ++i)
        QTest::newRow(qPrintable(QString::number(i))) << i;
}

void TestPictures::commandImages()
{
    QFETCH(int, image);
    // The second argument picks the high variant and the third the gray one, as the names of the
    // locals show.
    const QImage standard = pictures::CommandImage(image, false, false).toImage();
    const QImage high = pictures::CommandImage(image, true, false).toImage();
    const QImage gray = pictures::CommandImage(image, false, true).toImage();
    const QImage highGray = pictures::CommandImage(image, true, true).toImage();
    for (const QImage& picture : {standard, high, gray, highGray}) {
        QCOMPARE(picture.size(), QSize(16, 16));
        QVERIFY2(OpaquePixels(picture) > 20, "a picture with almost nothing drawn");
    }
    QVERIFY(!IsGray(standard) || image == 1); // "Disconnect" is mostly gray by design, with a red cross
    QVERIFY(IsGray(gray) && IsGray(highGray));
    // QImage comparison goes by size, format and pixels, so this fails only when both variants are
    // drawn alike.
    QVERIFY(standard != high);
    // Every image differs from every other one.
    for (int other = 0; other < image; ++other)
        QVERIFY(pictures::CommandImage(other, false, false).toImage() != standard);
    // An index equal to the count is one past the last image and must give a null pixmap.
    QVERIFY(pictures::CommandImage(pictures::kCommandImages, false, false).isNull());
}

void TestPictures::marksAndStates()
{
    for (const char* name : {"X_QRGLYPH_DELETE", "X_QRGLYPH_NORMAL", "X_QRGLYPH_NEUTRAL"})
        QCOMPARE(pictures::Mark(name).size(), QSize(14, 14));
    QVERIFY(pictures::Mark("X_QRGLYPH_OTHER").isNull());
    // The neutral mark is the empty box; the cross and the tick are in colour.
    QCOMPARE(ColouredPixels(pictures::Mark("X_QRGLYPH_NEUTRAL").toImage()), 0);
    QVERIFY(ColouredPixels(pictures::Mark("X_QRGLYPH_DELETE").toImage()) > 8);
    QVERIFY(ColouredPixels(pictures::Mark("X_QRGLYPH_NORMAL").toImage()) > 8);
    for (const char* name : {"MailDiscImage", "MailCheckImage", "MailConImage", "MailOffImage"})
        QCOMPARE(pictures::StateImage(name).size(), QSize(16, 16));
    QVERIFY(pictures::StateImage("Other").isNull());
    QCOMPARE(pictures::Splash().size(), QSize(369, 114));
    QVERIFY(!pictures::ProgramIcon().isNull());
}

// Writes every picture side by side into one PNG, for a person to look at
// (QUARROW_PICTURE_SHEET=path).
void TestPictures::sheet()
{
    const QString path = qEnvironmentVariable("QUARROW_PICTURE_SHEET");
    if (path.isEmpty())
        QSKIP("set QUARROW_PICTURE_SHEET to write the sheet");
    // The width is 15 columns of 32-pixel cells plus 40 for margins. The height is 5 rows of 32
    // plus the 114-pixel splash plus 20.
    QImage sheet(16 * 2 * 15 + 40, 16 * 2 * 5 + 114 + 20, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    // Bit 0 of set picks high and bit 1 picks gray, so the rows are standard, high, gray and high
    // gray. Each picture is drawn at twice its size.
    for (int set = 0; set < 4; ++set)
        for (int i = 0; i < pictures::kCommandImages; ++i)
            painter.drawPixmap(QRect(10 + i * 32, 10 + set * 32, 32, 32),
                               pictures::CommandImage(i, set & 1, set & 2));
    int x = 10;
    for (const char* name : {"X_QRGLYPH_DELETE", "X_QRGLYPH_NORMAL", "X_QRGLYPH_NEUTRAL"}) {
        // The 14-pixel marks are drawn at 28, and x moves on by 36 so the next picture starts
        // after a gap.
        painter.drawPixmap(QRect(x, 140, 28, 28), pictures::Mark(name));
        x += 36;
    }
    for (const char* name : {"MailDiscImage", "MailCheckImage", "MailConImage", "MailOffImage"}) {
        painter.drawPixmap(QRect(x, 140, 32, 32), pictures::StateImage(name));
        x += 36;
    }
    painter.drawPixmap(x, 140, pictures::ProgramIcon().pixmap(32, 32));
    painter.drawPixmap(10, 176, pictures::Splash());
    // Painting is ended before the image is written out.
    painter.end();
    QVERIFY(sheet.save(path));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
