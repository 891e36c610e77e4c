#pragma once

// The whole skin toolkit.
#include "common/skin/image_ex.h"
#include "common/skin/memory_dc.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_control.h"
#include "common/skin/skin_dialog.h"
#include "common/skin/skin_helpers.h"
#include "common/skin/skin_manager.h"
#include "common/skin/skin_progress.h"
