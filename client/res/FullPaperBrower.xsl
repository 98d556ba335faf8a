<?xml version="1.0" encoding="utf-8"?>
<!-- The paper browser page of the whole library: input is the "paperList" element of the
     library index. Escaping, images and actions as in PaperBrower.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="gb2312" indent="yes"/>

  <xsl:template match="/paperList">
    <html>
      <head>
        <title>我的报刊</title>
        <style>
          body { font: 12px "宋体", sans-serif; margin: 8px; }
          h2 { font-size: 14px; border-bottom: 1px solid #ccc; }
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
          });
        </script>
      </head>
      <body>
        <xsl:for-each select="item">
          <h2><xsl:value-of select="paperName"/> (<xsl:value-of select="count(fileList/item)"/>)</h2>
          <xsl:apply-templates select="fileList/item"/>
        </xsl:for-each>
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
      <a href="#" data-action="read" data-paper="{../../paperID}" data-date="{date}">阅读</a>
    </div>
  </xsl:template>
</xsl:stylesheet>
