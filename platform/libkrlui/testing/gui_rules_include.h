// The rule classes for GUI tests. The rule operators' count (krl_rules.h) and the protocol's
// operation count (operations.h, reached through gui_test_util.h) share the name DRX_OP_COUNT;
// a test that needs both includes the rules through this header, where the rules' constant is
// read under the name DRX_RULE_OPERATOR_COUNT.
#pragma once

#include "libkrlui/testing/gui_test_util.h"

#define DRX_OP_COUNT DRX_RULE_OPERATOR_COUNT
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#undef DRX_OP_COUNT
