-- The sample game's main scene: a screen-filling background that carries the GameMain
-- component, and the game's name across its middle. A scene package may describe "gamemain" as
-- well; a scene registered by code is the one the engine keeps.
engine.register_scene("gamemain", function(scene)
    local root = scene:create_object("GameRoot")
    root:add_component("Image", {
        color = { 0.12, 0.23, 0.36, 1 },
        rect = { anchorMin = { 0, 0 }, anchorMax = { 1, 1 }, sizeDelta = { 0, 0 } },
    })
    local title = scene:create_object("Title", root)
    title:add_component("Text", {
        text = "Tessera sample game",
        rect = { anchorMin = { 0, 0.5 }, anchorMax = { 1, 0.5 }, sizeDelta = { 0, 60 } },
    })
    root:add_component("GameMain")
end)
