// The single-key Yes/No/All questions.
#pragma once

namespace plyx {

enum class Answer { kYes, kNo, kAll };

// Reads keys until one answers; keys typed before the question showed are
// thrown away, so that none answers it unseen. A key that gives two codes
// (cursor and function keys) is passed over whole, so it can never answer. No
// console at all counts as No, since nobody is there to agree.
Answer ReadYesNoAll();

}  // namespace plyx
