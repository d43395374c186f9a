// Commands whose parts have not landed in this build yet.
#include "tools/tool_commands.h"
#include "tools/tool_util.h"
GLIMPY_BEGIN

int ToolEncode(const ToolArgs&) { return ToolFail(2, "encode is not built yet"); }
GLIMPY_END
