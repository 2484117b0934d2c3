#pragma once

#include <QString>

// The plain text of an HTML body, as a reader without HTML would want it: tags
// dropped (script, style and title with their contents), block ends as line breaks,
// table cells apart by a tab, character references resolved, an image as its alt
// text. It resolves nothing outside the text: no style sheet, image, frame or script
// is loaded, and the work is one pass over the text.
QString HtmlAsText(QStringView html);
