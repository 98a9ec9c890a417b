/*
 * Turns a small subset of SVG markup into painter paths: parse reads the root's box, walks the
 * elements while a stack of inherited Style values follows their nesting, and keeps each outline
 * with a fill flag and an optional pen. NumberReader reads path data and point lists, and arcTo
 * turns arcs into cubic curves. render maps the box onto a target rectangle and paints everything
 * black, leaving colour to the caller.
 */
#include "main/style/vector_drawing.h"

#include <QPainter>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

namespace pelmar {

namespace {

// Numbers and flags of path data and point lists, with the separators SVG allows between them.
class NumberReader {
 public:
  // Characters outside Latin-1 become '?' here, which reads as neither number nor command and so
  // ends parsing.
  explicit NumberReader(const QString& text) : _text(text.toLatin1()) {}

  void skipSeparators() {
    while (_at < _text.size() &&
           (std::isspace(static_cast<unsigned char>(_text[_at])) != 0 || _text[_at] == ',')) {
      ++_at;
    }
  }
  bool atEnd() {
    skipSeparators();
    return _at >= _text.size();
  }
  // The next character when it starts no number.
  char command() {
    // e and E are refused because they start exponents; SVG has no command with those letters.
    skipSeparators();
    if (_at < _text.size() && std::isalpha(static_cast<unsigned char>(_text[_at])) != 0 &&
        _text[_at] != 'e' && _text[_at] != 'E') {
      return _text[_at++];
    }
    return 0;
  }
  // On failure _at stays put, so the caller can try the text as a command instead. A number ends
  // at the first character that cannot continue it, so "3-8" yields 3 and then -8.
  bool number(double& value) {
    skipSeparators();
    const char* begin = _text.constData() + _at;
    const char* end = _text.constData() + _text.size();
    // from_chars takes no leading '+'.
    const char* start = begin < end && *begin == '+' ? begin + 1 : begin;
    auto [stop, error] = std::from_chars(start, end, value);
    // Out-of-range numbers report an error, and the texts inf and nan, which from_chars accepts,
    // are refused by the finiteness check.
    if (error != std::errc() || !std::isfinite(value)) {
      return false;
    }
    _at += stop - begin;
    return true;
  }
  // Arc flags are one digit each and may touch what follows ("0 01 5,5").
  bool flag(bool& value) {
    skipSeparators();
    if (_at < _text.size() && (_text[_at] == '0' || _text[_at] == '1')) {
      // Only the single digit is consumed, so in "01" the second digit is left for the sweep flag.
      value = _text[_at++] == '1';
      return true;
    }
    return false;
  }

 private:
  QByteArray _text;
  qsizetype _at = 0;
};

// An elliptical arc from `from` to `to` as cubic curves, after the SVG endpoint-to-centre
// conversion; a radius of 0 makes it a line.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double degrees, bool large,
           bool sweep, QPointF to) {
  // Identical ends draw nothing, as SVG asks; this also keeps the denominator below from ever
  // being zero.
  if (from == to) {
    return;
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const double phi = degrees * std::numbers::pi / 180;
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2;
  const double dy = (from.y() - to.y()) / 2;
  // The half chord is turned into the ellipse's own axes by undoing its rotation.
  const double x1 = cosPhi * dx + sinPhi * dy;
  const double y1 = -sinPhi * dx + cosPhi * dy;
  // Radii too small to join the ends grow until they just do.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Example: ends 10 apart with radius 3 give lambda 25/9, so the radius grows to 5 and the arc
  // becomes a half turn.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Rounding can push the quotient a hair below zero after the radii grow; max clamps it to the
  // centre-at-midpoint case.
  double coefficient = std::sqrt(std::max(0.0, numerator / denominator));
  // The sign picks which of the two possible centres matches the large-arc and sweep flags.
  if (large == sweep) {
    coefficient = -coefficient;
  }
  const double cxPrime = coefficient * rx * y1 / ry;
  const double cyPrime = -coefficient * ry * x1 / rx;
  const double cx = cosPhi * cxPrime - sinPhi * cyPrime + (from.x() + to.x()) / 2;
  const double cy = sinPhi * cxPrime + cosPhi * cyPrime + (from.y() + to.y()) / 2;
  const double start = std::atan2((y1 - cyPrime) / ry, (x1 - cxPrime) / rx);
  double span = std::atan2((-y1 - cyPrime) / ry, (-x1 - cxPrime) / rx) - start;
  // The span is brought to the direction the sweep flag asks for: positive when set, negative when
  // clear.
  if (sweep && span < 0) {
    span += 2 * std::numbers::pi;
  } else if (!sweep && span > 0) {
    span -= 2 * std::numbers::pi;
  }
  const auto point = [&](double a) {
    return QPointF(cx + rx * std::cos(a) * cosPhi - ry * std::sin(a) * sinPhi,
                   cy + rx * std::cos(a) * sinPhi + ry * std::sin(a) * cosPhi);
  };
  const auto tangent = [&](double a) {
    return QPointF(-rx * std::sin(a) * cosPhi - ry * std::cos(a) * sinPhi,
                   -rx * std::sin(a) * sinPhi + ry * std::cos(a) * cosPhi);
  };
  // Pieces of at most a quarter turn stay within a hair of the true ellipse.
  const int pieces =
      std::max(1, static_cast<int>(std::ceil(std::abs(span) / (std::numbers::pi / 2) - 1e-9)));
  const double step = span / pieces;
  const double handle = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < pieces; ++i) {
    const double a1 = start + i * step;
    const double a2 = a1 + step;
    // The last piece ends exactly on to, so rounding in point() leaves no gap before the next
    // segment.
    const QPointF end = i + 1 == pieces ? to : point(a2);
    path.cubicTo(point(a1) + handle * tangent(a1), point(a2) - handle * tangent(a2), end);
  }
}

// Defaults follow SVG's initial values: filled, unstroked, width 1, butt caps, miter joins,
// nonzero rule.
struct Style {
  bool fill = true;
  bool stroke = false;
  double strokeWidth = 1;
  Qt::PenCapStyle cap = Qt::FlatCap;
  Qt::PenJoinStyle join = Qt::MiterJoin;
  Qt::FillRule fillRule = Qt::WindingFill;
};

// Any other value counts as paint; the colour itself is dropped because shapes are painted black.
bool painted(QStringView value) {
  return !value.isEmpty() && value != QLatin1String("none") &&
         value != QLatin1String("transparent");
}

// Takes the parent's style by value and overrides only attributes that are present and understood;
// unknown keywords keep the inherited value.
Style inherit(Style style, const QXmlStreamAttributes& attributes) {
  if (attributes.hasAttribute(QLatin1String("fill"))) {
    style.fill = painted(attributes.value(QLatin1String("fill")));
  }
  if (attributes.hasAttribute(QLatin1String("stroke"))) {
    style.stroke = painted(attributes.value(QLatin1String("stroke")));
  }
  bool ok = false;
  const double width = attributes.value(QLatin1String("stroke-width")).toDouble(&ok);
  if (ok && width >= 0) {
    style.strokeWidth = width;
  }
  const QStringView cap = attributes.value(QLatin1String("stroke-linecap"));
  if (cap == QLatin1String("round")) {
    style.cap = Qt::RoundCap;
  } else if (cap == QLatin1String("square")) {
    style.cap = Qt::SquareCap;
  } else if (cap == QLatin1String("butt")) {
    style.cap = Qt::FlatCap;
  }
  const QStringView join = attributes.value(QLatin1String("stroke-linejoin"));
  if (join == QLatin1String("round")) {
    style.join = Qt::RoundJoin;
  } else if (join == QLatin1String("bevel")) {
    style.join = Qt::BevelJoin;
  } else if (join == QLatin1String("miter")) {
    style.join = Qt::SvgMiterJoin;
  }
  const QStringView rule = attributes.value(QLatin1String("fill-rule"));
  if (rule == QLatin1String("evenodd")) {
    style.fillRule = Qt::OddEvenFill;
  } else if (rule == QLatin1String("nonzero")) {
    style.fillRule = Qt::WindingFill;
  }
  return style;
}

double attribute(const QXmlStreamAttributes& attributes, const char* name) {
  return attributes.value(QLatin1String(name)).toDouble();
}

QPainterPath pointsPath(const QString& points, bool closed) {
  QPainterPath path;
  NumberReader reader(points);
  double x = 0;
  double y = 0;
  bool first = true;
  // Points come in pairs; an odd trailing number or the first unreadable text ends the list.
  while (reader.number(x) && reader.number(y)) {
    if (first) {
      path.moveTo(x, y);
      first = false;
    } else {
      path.lineTo(x, y);
    }
  }
  if (closed && !first) {
    path.closeSubpath();
  }
  return path;
}

// The outline of one shape element; empty for any other element.
QPainterPath shapePath(QStringView name, const QXmlStreamAttributes& a) {
  QPainterPath path;
  if (name == QLatin1String("path")) {
    // Path data goes to pathFromSvgData; an empty d gives an empty path, which parse skips.
    return pathFromSvgData(a.value(QLatin1String("d")).toString());
  }
  if (name == QLatin1String("circle")) {
    const double r = attribute(a, "r");
    // Zero or negative radii, like a missing r, draw nothing; the same holds for ellipses.
    if (r > 0) {
      path.addEllipse(QPointF(attribute(a, "cx"), attribute(a, "cy")), r, r);
    }
  } else if (name == QLatin1String("ellipse")) {
    const double rx = attribute(a, "rx");
    const double ry = attribute(a, "ry");
    if (rx > 0 && ry > 0) {
      path.addEllipse(QPointF(attribute(a, "cx"), attribute(a, "cy")), rx, ry);
    }
  } else if (name == QLatin1String("rect")) {
    const QRectF box(attribute(a, "x"), attribute(a, "y"), attribute(a, "width"),
                     attribute(a, "height"));
    if (box.width() > 0 && box.height() > 0) {
      // A radius given alone serves both ways; neither exceeds half its side.
      double rx = attribute(a, "rx");
      double ry = attribute(a, "ry");
      // Example: rx="2.5" alone gives ry 2.5, and rx 30 on a width of 14 is cut to 7.
      if (!a.hasAttribute(QLatin1String("ry"))) {
        ry = rx;
      } else if (!a.hasAttribute(QLatin1String("rx"))) {
        rx = ry;
      }
      rx = std::clamp(rx, 0.0, box.width() / 2);
      ry = std::clamp(ry, 0.0, box.height() / 2);
      if (rx > 0 && ry > 0) {
        path.addRoundedRect(box, rx, ry);
      } else {
        path.addRect(box);
      }
    }
  } else if (name == QLatin1String("line")) {
    path.moveTo(attribute(a, "x1"), attribute(a, "y1"));
    path.lineTo(attribute(a, "x2"), attribute(a, "y2"));
  } else if (name == QLatin1String("polyline") || name == QLatin1String("polygon")) {
    return pointsPath(a.value(QLatin1String("points")).toString(),
                      name == QLatin1String("polygon"));
  }
  return path;
}

}  // namespace

// Reads path data command by command, tracking the current point, the subpath's start and the last
// control point that the smooth forms reflect; numbers without a new letter repeat the previous
// command, and the first malformed command ends parsing with what was drawn so far kept.
QPainterPath pathFromSvgData(const QString& d) {
  QPainterPath path;
  NumberReader reader(d);
  QPointF current;
  QPointF subpathStart;
  QPointF lastControl;  // of the previous curve, for the smooth forms
  char previous = 0;
  char command = 0;
  while (!reader.atEnd()) {
    if (const char next = reader.command()) {
      command = next;
    } else if (command == 0) {
      break;
    }
    const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    // Relative commands add their numbers to the current point, absolute ones to the origin.
    const QPointF origin = relative ? current : QPointF();
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    double v[7] = {};
    const auto read = [&reader, &v](int count) {
      for (int i = 0; i < count; ++i) {
        if (!reader.number(v[i])) {
          return false;
        }
      }
      return true;
    };
    bool ok = true;
    switch (upper) {
      case 'M':
        if ((ok = read(2))) {
          current = origin + QPointF(v[0], v[1]);
          path.moveTo(current);
          subpathStart = current;
          // Further pairs after a move are lines.
          command = relative ? 'l' : 'L';
        }
        break;
      case 'L':
        if ((ok = read(2))) {
          current = origin + QPointF(v[0], v[1]);
          path.lineTo(current);
        }
        break;
      case 'H':
        if ((ok = read(1))) {
          current.setX(relative ? current.x() + v[0] : v[0]);
          path.lineTo(current);
        }
        break;
      case 'V':
        if ((ok = read(1))) {
          current.setY(relative ? current.y() + v[0] : v[0]);
          path.lineTo(current);
        }
        break;
      case 'C':
        if ((ok = read(6))) {
          lastControl = origin + QPointF(v[2], v[3]);
          current = origin + QPointF(v[4], v[5]);
          path.cubicTo(origin + QPointF(v[0], v[1]), lastControl, current);
        }
        break;
      case 'S':
        if ((ok = read(4))) {
          const bool smooth = previous == 'C' || previous == 'S';
          // The first control reflects the previous curve's second one through the current point:
          // current (10,10) and last (8,6) give (12,14). After any other command it is the current
          // point.
          const QPointF first = smooth ? 2 * current - lastControl : current;
          lastControl = origin + QPointF(v[0], v[1]);
          current = origin + QPointF(v[2], v[3]);
          path.cubicTo(first, lastControl, current);
        }
        break;
      case 'Q':
        if ((ok = read(4))) {
          lastControl = origin + QPointF(v[0], v[1]);
          current = origin + QPointF(v[2], v[3]);
          path.quadTo(lastControl, current);
        }
        break;
      case 'T':
        if ((ok = read(2))) {
          const bool smooth = previous == 'Q' || previous == 'T';
          lastControl = smooth ? 2 * current - lastControl : current;
          current = origin + QPointF(v[0], v[1]);
          path.quadTo(lastControl, current);
        }
        break;
      case 'A': {
        bool large = false;
        bool sweep = false;
        // The && chain stops at the first missing value, so a short arc leaves ok false and ends
        // parsing.
        ok = read(3) && reader.flag(large) && reader.flag(sweep) && reader.number(v[3]) &&
             reader.number(v[4]);
        if (ok) {
          const QPointF to = origin + QPointF(v[3], v[4]);
          arcTo(path, current, v[0], v[1], v[2], large, sweep, to);
          current = to;
        }
        break;
      }
      case 'Z':
        path.closeSubpath();
        // A relative command after Z starts from the subpath's first point, not the last one
        // drawn.
        current = subpathStart;
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      break;
    }
    // previous records only completed commands; S and T look at it to decide whether to reflect.
    previous = upper;
  }
  return path;
}

// Returns nullopt when the first element is not svg or the XML is malformed; otherwise the
// drawing, possibly with no shapes.
std::optional<VectorDrawing> VectorDrawing::parse(const QString& markup) {
  QXmlStreamReader xml(markup);
  VectorDrawing drawing;
  std::vector<Style> styles;
  bool seenRoot = false;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QStringView name = xml.name();
      const QXmlStreamAttributes attributes = xml.attributes();
      if (!seenRoot) {
        if (name != QLatin1String("svg")) {
          return std::nullopt;
        }
        seenRoot = true;
        // The box's numbers may be split by spaces, commas or both.
        const QStringList box =
            attributes.value(QLatin1String("viewBox"))
                .toString()
                .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        if (box.size() == 4) {
          drawing._viewBox =
              QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
        } else {
          // Without a four-number viewBox, width and height set the box; missing ones leave it
          // empty, and render then draws nothing.
          drawing._viewBox =
              QRectF(0, 0, attribute(attributes, "width"), attribute(attributes, "height"));
        }
        // The root's own attributes start the style stack, so a stroke set on svg reaches every
        // shape.
        styles.push_back(inherit(Style(), attributes));
        continue;
      }
      const Style style = inherit(styles.empty() ? Style() : styles.back(), attributes);
      // Every start element pushes a style and every end element pops one, so the stack follows
      // the nesting; a g pushes its style before being skipped below, which is how the icons'
      // group styling reaches its children.
      styles.push_back(style);
      QPainterPath path = shapePath(name, attributes);
      if (path.isEmpty() || (!style.fill && !style.stroke)) {
        continue;
      }
      path.setFillRule(style.fillRule);
      Shape shape{path, style.fill, std::nullopt};
      // A stroke of width 0 draws nothing, so it gets no pen.
      if (style.stroke && style.strokeWidth > 0) {
        shape.pen = QPen(Qt::black, style.strokeWidth, Qt::SolidLine, style.cap, style.join);
      }
      drawing._shapes.push_back(std::move(shape));
    } else if (token == QXmlStreamReader::EndElement && !styles.empty()) {
      styles.pop_back();
    }
  }
  // Malformed XML discards the whole drawing, even shapes read before the error.
  if (xml.hasError() || !seenRoot) {
    return std::nullopt;
  }
  return drawing;
}

void VectorDrawing::render(QPainter& painter, const QRectF& target) const {
  if (_viewBox.isEmpty() || target.isEmpty()) {
    return;
  }
  painter.save();
  painter.translate(target.topLeft());
  // The scale may differ per axis and applies to pen widths too: a 24-unit box drawn into 48
  // pixels turns stroke width 2 into 4.
  painter.scale(target.width() / _viewBox.width(), target.height() / _viewBox.height());
  painter.translate(-_viewBox.topLeft());
  for (const Shape& shape : _shapes) {
    if (shape.filled) {
      // Shapes paint in document order, each fill before its stroke.
      painter.fillPath(shape.path, Qt::black);
    }
    if (shape.pen) {
      painter.strokePath(shape.path, *shape.pen);
    }
  }
  painter.restore();
}

}  // namespace pelmar
