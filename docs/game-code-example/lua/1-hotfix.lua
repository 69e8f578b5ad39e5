-- Loaded first (modules load in file-name order): takes over Utility.ClearAppData so that the
-- game keeps its cache when the call comes from compiled code. 187008 is the hook key of
-- ClearAppData; the list names every key whose hook is on.
local HotFixManager = require("HotFixManager")
local GameLog = require("GameLog")

HotFixManager.InitInjectHotFixFuncNames("187008")
HotFixManager.SetInvokeInjectHotFix(function(hookKey)
    GameLog.Log("example: hot-fix hook " .. hookKey .. " taken over")
    return "returnOp" -- the compiled body does not run; "continueOp" would let it run
end)
HotFixManager.SetIsPlaying(true)
