#include "join/prompt.h"

#include "platform/platform.h"

namespace plyx {

Answer ReadYesNoAll() {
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
        // The key's second code follows at once; it tells which key it was.
        if (Sys().ReadKey() == -1) return Answer::kNo;
        break;
      default:
        break;
    }
  }
}

}  // namespace plyx
