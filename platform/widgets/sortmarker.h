#pragma once

class QHeaderView;

// Shows the sort marker of a message grid: the column of the sort code (column
// firstColumn + code / 2) with the downward marker for an ascending order and the
// upward one for a descending order; none for a code outside 0..11.
void ShowSortMarker(QHeaderView* header, int sortCode, int firstColumn);
