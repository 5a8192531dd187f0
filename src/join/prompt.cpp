#include "join/prompt.h"

#include "platform/platform.h"

namespace plyx {

Answer ReadYesNoAll() {
  Sys().FlushOut();
  Sys().DiscardTypeAhead();
  for (;;) {
    const int code = Sys().ReadKey();
    switch (code) {
      case -1:
        return Answer::kNo;
      case 'Y':
      case 'y':
        return Answer::kYes;
      case 'N':
      case 'n':
        return Answer::kNo;
      case 'A':
      case 'a':
        return Answer::kAll;
      case 0:
      case 224:
        // A cursor or function key: its second code follows at once and
        // tells which key it was. Without one, 0 or 224 was a character of
        // its own (224 is 'à' in code page 1252), passed over like any other.
        if (Sys().KeyCodePending() && Sys().ReadKey() == -1) {
          return Answer::kNo;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace plyx
