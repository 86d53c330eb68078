// Picture strings of data-entry fields: one picture character per input
// position.
//
//   #        a digit 0-9
//   *        any printable character or a blank
//   ?        any character
//   F        a character allowed in a DOS path: printable, not a blank, not
//            one of * ? ; , = + < > | / [ ] and not the double quote
//   W        as F, but the wildcards * and ? too
//   Y        Y or N (either case; stored upper case)
//   <KDR>    one of the listed letters (either case; stored upper case)
//
//   picture_positions("<KDR>##") == {"<KDR>", "#", "#"}
//   picture_accept("<KDR>", 'k', false) == 'K'
//   picture_accept("#", '-', false) == 0        (refused)
#ifndef QAT_UI_PICTURE_H_
#define QAT_UI_PICTURE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qat::ui {

// The input positions of a picture; an unclosed "<" lists the letters to the
// end of the picture.
std::vector<std::string> picture_positions(std::string_view picture);

// The character stored when `c` is typed at a position with this picture,
// upper-cased when `upper_case` is set; 0 when the position refuses it. A
// picture character not in the table above refuses everything.
uint8_t picture_accept(std::string_view position, uint8_t c, bool upper_case);

}  // namespace qat::ui

#endif  // QAT_UI_PICTURE_H_
