#include "core/settings.h"

namespace plyx {

Settings g_settings;

}  // namespace plyx
