/*
 * Builds each icon's vector markup on demand as a fresh string: the shapes are fixed text, and
 * wrap places them inside a 24-by-24 svg root and a styling group. The result goes to buildSvgIcon
 * or svgIcon, whose parser takes fill and stroke from that group, so the black stroke colour only
 * marks what is painted before the tint replaces it.
 */
#include "main/style/icons.h"

namespace pelmar::icons {

namespace {

// The stroke style sits on a group: every icon shares it, and no shape is ever filled.
QString wrap(const char* shapes) {
  // arg fills the single %1 marker with the shapes; the surrounding markup holds no other marker.
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
             "viewBox=\"0 0 24 24\"><g fill=\"none\" stroke=\"#000000\" stroke-width=\"2\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\">%1</g></svg>")
      .arg(QLatin1String(shapes));
}

}  // namespace

QString openFolder() {
  return wrap(
      "<path d=\"M3 18V6a1 1 0 0 1 1-1h4.5l2 2H18a1 1 0 0 1 1 1v2\"/>"
      "<path d=\"M3 18l3-8h15.5l-3 8z\"/>");
}

// Each arc ends relative to its start, so a5 5 0 0 1 0-7.08 from (8.46,15.54) ends at (8.46,8.46).
QString broadcast() {
  return wrap(
      "<circle cx=\"12\" cy=\"12\" r=\"1.5\"/>"
      "<path d=\"M8.46 15.54a5 5 0 0 1 0-7.08\"/>"
      "<path d=\"M15.54 8.46a5 5 0 0 1 0 7.08\"/>"
      "<path d=\"M5.64 18.36a9 9 0 0 1 0-12.72\"/>"
      "<path d=\"M18.36 5.64a9 9 0 0 1 0 12.72\"/>");
}

QString folderEdit() {
  return wrap(
      "<path d=\"M3 12.5V6a1 1 0 0 1 1-1h4.5l2 2H20a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-7.5\"/>"
      "<path d=\"M12.5 11l2.5 2.5L8.5 20 4.5 21l1-4z\"/>"
      "<path d=\"M10.5 13l2.5 2.5\"/>");
}

QString networkFolder() {
  return wrap(
      "<path d=\"M3 6a1 1 0 0 1 1-1h4.5l2 2H20a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z\"/>"
      "<path d=\"M12 15v4.5\"/>"
      "<path d=\"M7.5 19.5h9\"/>"
      "<circle cx=\"5.5\" cy=\"19.5\" r=\"2\"/>"
      "<circle cx=\"18.5\" cy=\"19.5\" r=\"2\"/>");
}

QString externalLink() {
  return wrap(
      "<path d=\"M12 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6\"/>"
      "<path d=\"M11 13l9-9\"/>"
      "<path d=\"M15 4h5v5\"/>");
}

// Only rx is given, so the parser uses 2.5 for ry as well.
QString stop() {
  return wrap("<rect x=\"5\" y=\"5\" width=\"14\" height=\"14\" rx=\"2.5\"/>");
}

QString play() {
  return wrap("<path d=\"M7 4.5l12.5 7.5L7 19.5z\"/>");
}

QString refresh() {
  return wrap(
      "<path d=\"M19.42 9A8 8 0 0 0 5.07 8\"/>"
      "<path d=\"M5 3.5V8h4.5\"/>"
      "<path d=\"M4.58 15A8 8 0 0 0 18.93 16\"/>"
      "<path d=\"M19 20.5V16h-4.5\"/>");
}

QString copy() {
  return wrap(
      "<rect x=\"9\" y=\"9\" width=\"11\" height=\"11\" rx=\"2\"/>"
      "<path d=\"M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3\"/>");
}

QString folder() {
  return wrap(
      "<path d=\"M3 7a2 2 0 0 1 2-2h3.6l2 2H19a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z\"/>");
}

// The arc from (9,16.5) runs 6 units right with radius 3: its ends sit exactly one diameter apart,
// giving a half circle centred at (12,16.5).
QString sharedFolder() {
  return wrap(
      "<path d=\"M3 7a2 2 0 0 1 2-2h3.6l2 2H19a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z\"/>"
      "<circle cx=\"12\" cy=\"11.5\" r=\"1.5\"/>"
      "<path d=\"M9 16.5a3 3 0 0 1 6 0\"/>");
}

QString send() {
  return wrap(
      "<path d=\"M21 3L10.5 13.5\"/>"
      "<path d=\"M21 3l-6.5 18-4-7.5L3 9.5z\"/>");
}

QString newFolder() {
  return wrap(
      "<path d=\"M3 7a2 2 0 0 1 2-2h3.6l2 2H19a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z\"/>"
      "<path d=\"M12 10v6\"/>"
      "<path d=\"M9 13h6\"/>");
}

QString upload() {
  return wrap(
      "<path d=\"M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3\"/>"
      "<path d=\"M12 15V4\"/>"
      "<path d=\"M7.5 8.5L12 4l4.5 4.5\"/>");
}

QString download() {
  return wrap(
      "<path d=\"M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3\"/>"
      "<path d=\"M12 4v11\"/>"
      "<path d=\"M7.5 10.5L12 15l4.5-4.5\"/>");
}

QString moreVertical() {
  // With radius 1 and stroke width 2 the stroke covers each circle's inside, so each dot shows as
  // a solid disc of radius 2.
  return wrap(
      "<circle cx=\"12\" cy=\"5\" r=\"1\"/>"
      "<circle cx=\"12\" cy=\"12\" r=\"1\"/>"
      "<circle cx=\"12\" cy=\"19\" r=\"1\"/>");
}

QString pencil() {
  return wrap(
      "<path d=\"M16.5 3.5l4 4L8 20H4v-4z\"/>"
      "<path d=\"M14 6l4 4\"/>");
}

// Every segment here is a straight line; the open ends take the round caps set on the group.
QString bin() {
  return wrap(
      "<path d=\"M4 7h16\"/>"
      "<path d=\"M9 7V4.5h6V7\"/>"
      "<path d=\"M6 7l1 13h10l1-13\"/>"
      "<path d=\"M10 11v5\"/>"
      "<path d=\"M14 11v5\"/>");
}

// The second pair has no letter, so it repeats the relative line: from (16,12) it goes on to
// (9,19).
QString chevronRight() {
  return wrap("<path d=\"M9 5l7 7-7 7\"/>");
}

QString document() {
  return wrap(
      "<path d=\"M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z\"/>"
      "<path d=\"M14 3v5h5\"/>"
      "<path d=\"M9 13h6\"/>"
      "<path d=\"M9 17h6\"/>");
}

QString picture() {
  return wrap(
      "<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/>"
      "<circle cx=\"8.5\" cy=\"9.5\" r=\"1.5\"/>"
      "<path d=\"M21 16l-5-5-9 9\"/>");
}

// Two separate path elements, each its own subpath, so the strokes cross without joining.
QString close() {
  return wrap(
      "<path d=\"M6 6l12 12\"/>"
      "<path d=\"M18 6L6 18\"/>");
}

}  // namespace pelmar::icons
