#pragma once

#include <QString>

namespace pelmar::icons {

// The application's line icons: 24-unit canvas, strokes only (width 2, round caps and joins),
// drawn in whatever colour buildSvgIcon is given.

QString openFolder();     // a folder whose front flap is opened
QString broadcast();      // a dot with two nested arcs on each side
QString folderEdit();     // a folder with a pencil over its lower left corner
QString networkFolder();  // a folder over a branch joining two nodes
QString externalLink();   // an open box with an arrow leaving by its upper right corner
QString stop();           // a rounded square
QString play();           // a rounded triangle pointing right
QString refresh();        // two arrows running round a circle

// Companions used beside the set, in the same style.
QString copy();          // two overlapping sheets
QString folder();        // a closed folder
QString sharedFolder();  // a folder holding a person
QString send();          // a paper plane

// The remote share browser's icons.
QString newFolder();     // a folder with a plus inside
QString upload();        // an arrow rising out of a tray
QString download();      // an arrow falling into a tray
QString moreVertical();  // three dots one above the other
QString pencil();        // a pencil, point down to the left
QString bin();           // a waste bin with its lid
QString chevronRight();  // a single chevron pointing right
QString document();      // a sheet with a folded corner
QString picture();       // a frame with a sun over a hill
QString close();         // a cross

}  // namespace pelmar::icons
