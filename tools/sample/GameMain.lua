-- The sample game's entry component. It draws nothing: its start step says that the game has
-- started, which is how a launch shows that it reached the game. The line goes through the
-- app's log facade when its metadata image is registered, else straight to the engine's log.
local hasGameLog, GameLog = pcall(require, "GameLog")

local function Say(text)
    if hasGameLog then
        GameLog.Log(text)
    else
        engine.log(text)
    end
end

engine.register_component("GameMain", {
    start = function(self)
        Say("GameMain: game started on " .. self.name)
    end,
})
