T<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="limites" tilewidth="8" tileheight="8" spacing="0" margin="0" tilecount="8" columns="4">
 <image source="../Jeux/assets/tilesets/Untitled 02-09-2026 07-25-07.PNG" width="32" height="16"/>
</tileset>
