-- The game's entry component. The scene description gamemain.scene.json beside this file puts
-- one on the object "GameRoot" with the field "greeting".
local GameLog = require("GameLog")
local Utility = require("Utility")

local ExampleGame = {}

function ExampleGame.start(self)
    GameLog.Log("example: " .. self.fields.greeting .. " on " .. self.object:name()
        .. ", content from " .. Utility.sCDNPath() .. ", platform " .. engine.platform())
    -- A settings screen would offer this; the hook of 1-hotfix.lua takes it over, so the
    -- cache stays and the app does not restart.
    Utility.ClearAppData()
end

function ExampleGame.update(self)
    if not self.reported then
        self.reported = true
        GameLog.Log(string.format("example: first frame of the game at %.2f s", engine.time()))
    end
end

engine.register_component("ExampleGame", ExampleGame)
