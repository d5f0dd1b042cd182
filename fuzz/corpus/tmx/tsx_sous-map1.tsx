T<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="sous-map1" tilewidth="16" tileheight="16" spacing="1" margin="1" tilecount="12" columns="6">
 <image source="../Jeux/assets/tilesets/sous - map.PNG" width="103" height="35"/>
</tileset>
