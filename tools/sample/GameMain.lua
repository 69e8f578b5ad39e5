-- The sample game's entry component. It draws nothing: its start step says that the game has
-- started, through the app's log facade, which is how a launch shows that it reached the game.
local GameLog = require("GameLog")

engine.register_component("GameMain", {
    start = function(self)
        GameLog.Log("GameMain: game started on " .. self.name)
    end,
})
