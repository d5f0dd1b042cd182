T<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="MAP_2" tilewidth="16" tileheight="16" spacing="2" margin="2" tilecount="24" columns="6">
 <image source="../Jeux/assets/tilesets/MAP_2.PNG" width="110" height="74"/>
</tileset>
