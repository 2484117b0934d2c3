#include "platform/widgets/sortmarker.h"

#include <QHeaderView>

void ShowSortMarker(QHeaderView* header, int sortCode, int column)
{
    if (sortCode < 0 || column < 0) {
        header->setSortIndicatorShown(false);
        return;
    }
    header->setSortIndicatorShown(true);
    // Ascending shows the down-pointing marker, descending the up-pointing one (the
    // look of Qt's own styles for these two orders).
    header->setSortIndicator(column, sortCode % 2 == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}
