// glimpy-tool's command table for one capture profile: the commands that
// glimpy_tool.cpp dispatches to once the profile is known.
#include "tools/tool_commands.h"

#include "serve/serve_command.h"

GLIMPY_BEGIN

ToolCommands GetToolCommands() {
    return {ToolReplay, ToolDecode, ToolEncode, ToolRecord, ToolSnap, ToolServe};
}

GLIMPY_END
