// Renders the program's pictures from their SVG sources: each line of the list names a source,
// the file to write (relative to the output folder) and its size; an ".ico" target gets one
// PNG-compressed entry per size listed after it.
#include <cstdio>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

namespace {

// The source is stretched to fill the whole size, so proportions other than its own distort the
// picture. Painting is done in the premultiplied format, which suits QPainter, and the result is
// converted to plain ARGB for the PNG writer.
QImage render(QSvgRenderer& svg, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels; without this, areas the drawing leaves uncovered
  // would show garbage.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  svg.render(&painter, QRectF(QPointF(0, 0), size));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Low byte first on any host, as ICO requires: 288 (0x0120) becomes the bytes 20 01.
void put16(QByteArray& out, quint16 v) {
  out.append(char(v & 0xff));
  out.append(char(v >> 8));
}
void put32(QByteArray& out, quint32 v) {
  put16(out, quint16(v & 0xffff));
  put16(out, quint16(v >> 16));
}

// An ICO file whose entries are PNG streams (read by Windows since Vista and by Qt's plug-in).
QByteArray ico_of(const QList<QImage>& images) {
  QList<QByteArray> pngs;
  for (const QImage& image : images) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    pngs << png;
  }
  QByteArray out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, quint16(images.size()));
  // The first PNG follows the 6-byte header and one 16-byte entry per image. With three images
  // that is 6 + 48 = 54; if the first stream has 1000 bytes, the second starts at 1054.
  quint32 offset = 6 + 16 * quint32(images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int w = images[i].width(), h = images[i].height();
    // One byte cannot hold 256, so the format writes that side as 0.
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append(char(0));  // no palette
    out.append(char(0));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, quint32(pngs[i].size()));
    put32(out, offset);
    offset += quint32(pngs[i].size());
  }
  // The streams must follow in the order of the entries, because the offsets were summed in that
  // order.
  for (const QByteArray& png : pngs) out.append(png);
  return out;
}

// The bytes go to a neighbouring ".part" file first, so a failed write leaves the old target
// untouched. QFile::rename does not overwrite, hence the removal before it; a missing target is no
// error there.
bool write_whole(const QString& path, const QByteArray& bytes) {
  QFile file(path + QStringLiteral(".part"));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) return false;
  file.close();
  QFile::remove(path);
  return QFile::rename(path + QStringLiteral(".part"), path);
}

// "48" gives 48 by 48 and "150x57" gives 150 by 57. Text that is no number becomes 0, and more
// than two parts give an invalid size; main rejects both through isEmpty.
QSize size_of(const QString& text) {
  const QStringList wh = text.split(QLatin1Char('x'));
  if (wh.size() == 1) return QSize(wh[0].toInt(), wh[0].toInt());
  return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object, which picks its platform plug-in when constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_pictures <list> <svg folder> <output folder> [stamp]\n");
    return 2;
  }
  const QString list_path = QString::fromLocal8Bit(argv[1]);
  const QDir sources(QString::fromLocal8Bit(argv[2]));
  const QDir out(QString::fromLocal8Bit(argv[3]));
  QFile list(list_path);
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(list_path));
    return 1;
  }
  QTextStream lines(&list);
  int line_no = 0;
  while (!lines.atEnd()) {
    const QString line = lines.readLine().trimmed();
    ++line_no;
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.size() < 3) {
      std::fprintf(stderr, "%s:%d: expected <source> <target> <size>...\n", qPrintable(list_path), line_no);
      return 1;
    }
    QSvgRenderer svg(sources.filePath(f[0]));
    if (!svg.isValid()) {
      std::fprintf(stderr, "%s:%d: cannot read %s\n", qPrintable(list_path), line_no, qPrintable(f[0]));
      return 1;
    }
    QList<QImage> images;
    for (qsizetype i = 2; i < f.size(); ++i) {
      const QSize size = size_of(f[i]);
      if (size.isEmpty()) {
        std::fprintf(stderr, "%s:%d: bad size %s\n", qPrintable(list_path), line_no, qPrintable(f[i]));
        return 1;
      }
      images << render(svg, size);
    }
    const QString target = out.filePath(f[1]);
    QDir().mkpath(QFileInfo(target).path());
    QByteArray bytes;
    if (target.endsWith(QLatin1String(".ico"))) {
      bytes = ico_of(images);
    } else {
      // Only the first size is written here; it exists because a line has at least three fields.
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      images.first().save(&buffer, "PNG");
    }
    if (bytes.isEmpty() || !write_whole(target, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
      return 1;
    }
  }
  // Reached only when every line succeeded, so a failed run leaves the stamp as it was.
  if (argc > 4) {
    QFile stamp(QString::fromLocal8Bit(argv[4]));
    if (!stamp.open(QIODevice::WriteOnly)) return 1;
  }
  return 0;
}
