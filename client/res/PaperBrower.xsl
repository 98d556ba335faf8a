<?xml version="1.0" encoding="utf-8"?>
<!-- The paper browser page of one paper: input is a paper "item" of the library index. Every
     text is escaped by the serializer; images only for http(s) addresses; the actions go
     through window.external with the values taken from data attributes. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="gb2312" indent="yes"/>

  <xsl:template match="/item">
    <html>
      <head>
        <title><xsl:value-of select="paperName"/></title>
        <style>
          body { font: 12px "宋体", sans-serif; margin: 8px; }
          h1 { font-size: 16px; }
          .issue { display: inline-block; width: 150px; margin: 6px; vertical-align: top; text-align: center; }
          .issue img { width: 120px; border: 1px solid #ccc; }
          .unread { font-weight: bold; }
        </style>
        <script>
          document.addEventListener('click', function (event) {
            var link = event.target.closest('a[data-action]');
            if (!link) return;
            event.preventDefault();
            var external = window.external;
            if (!external) return;
            if (link.dataset.action === 'read') external.ReadPaper(link.dataset.paper, link.dataset.date);
            if (link.dataset.action === 'remove') external.RemovePaper(link.dataset.paper, link.dataset.date);
          });
        </script>
      </head>
      <body>
        <h1><xsl:value-of select="paperName"/></h1>
        <p><xsl:value-of select="publiserName"/></p>
        <xsl:apply-templates select="fileList/item"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="fileList/item">
    <xsl:variable name="img" select="normalize-space(previewImg)"/>
    <xsl:variable name="lower" select="translate($img, 'HTPS', 'htps')"/>
    <div class="issue">
      <xsl:if test="state = '1'"><xsl:attribute name="class">issue unread</xsl:attribute></xsl:if>
      <xsl:if test="starts-with($lower, 'http://') or starts-with($lower, 'https://')">
        <img src="{$img}" alt=""/><br/>
      </xsl:if>
      <span class="date"><xsl:value-of select="date"/></span><br/>
      <span class="downloaded"><xsl:value-of select="downloadDate"/></span><br/>
      <a href="#" data-action="read" data-paper="{../../paperID}" data-date="{date}">阅读</a>
      <xsl:text> </xsl:text>
      <a href="#" data-action="remove" data-paper="{../../paperID}" data-date="{date}">删除</a>
    </div>
  </xsl:template>
</xsl:stylesheet>
