#pragma once

class QHeaderView;

// Shows the sort marker of a message grid on column: the downward marker for an
// ascending order (an even sort code) and the upward one for a descending order; none
// for a negative code or column.
void ShowSortMarker(QHeaderView* header, int sortCode, int column);
